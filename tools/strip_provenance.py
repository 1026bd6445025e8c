#!/usr/bin/env python3
"""Writes an output of idealgas without what says what made it, so that two
builds' outputs can be compared for their data alone.

usage: strip_provenance.py FILE

Drops CSV comment lines "# idealgas ...", the "version" and "kernel" members of
JSON objects and JSON lines, and from extended XYZ frames the comment line's
fields after time= and the radius and masses columns. Anything else is
written as it is.
"""
import json
import re
import sys


def without_members(text):
    value = json.loads(text)
    if isinstance(value, dict):
        value.pop("version", None)
        value.pop("kernel", None)
    return value


def strip(path, text):
    if path.endswith(".json"):
        return json.dumps(without_members(text), indent=2) + "\n"
    lines = []
    columns = None  # of the XYZ frames, while in one
    for line in text.splitlines():
        if line.startswith("# idealgas "):
            continue
        if path.endswith(".jsonl") and line.startswith("{"):
            line = json.dumps(without_members(line))
        elif "Lattice=" in line and "Properties=" in line:
            columns = 7 if ":radius:R:1:masses:R:1" in line else None
            line = re.sub(r":radius:R:1:masses:R:1", "", line)
            line = re.sub(r"( time=\S+) program=.*$", r"\1", line)
        elif columns and line.startswith("X "):
            line = " ".join(line.split()[:columns])
        lines.append(line)
    return "\n".join(lines) + ("\n" if text.endswith("\n") else "")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: strip_provenance.py FILE")
    with open(sys.argv[1]) as file:
        sys.stdout.write(strip(sys.argv[1], file.read()))
