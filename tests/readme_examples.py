#!/usr/bin/env python3
"""Runs every console example of the README and compares what it prints.

usage: readme_examples.py README IDEALGAS

A console example is a fenced block holding lines that start with
"$ idealgas": each such line is a command, and the lines after it, up to the
next command or the end of the block, are what it writes to standard output,
or for a command that fails (a refused command line, say), what it writes to
standard output and then standard error. A line "..." in the shown output
stands for one or more lines left out. The commands run in a scratch directory
with `idealgas` replaced by IDEALGAS, so that files they write go nowhere.
"""
import os
import shlex
import subprocess
import sys
import tempfile

PROMPT = "$ idealgas"
ELISION = "..."


def fenced_blocks(lines):
    """(first line number, lines) of each ``` block."""
    block, start = None, 0
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            if block is None:
                block, start = [], number + 1
            else:
                yield start, block
                block = None
        elif block is not None:
            block.append(line)


def examples(readme_text):
    """(line number, command, shown output lines) of each console example."""
    found = []
    for start, block in fenced_blocks(readme_text.splitlines()):
        for offset, line in enumerate(block):
            if line == PROMPT or line.startswith(PROMPT + " "):
                found.append((start + offset, line[2:], []))
            elif found and found[-1][0] >= start:
                found[-1][2].append(line)
    return found


def matches(shown, actual):
    """Whether the actual lines are the shown ones, "..." standing for one or more."""
    if not shown:
        return not actual
    if shown[0] == ELISION:
        return any(matches(shown[1:], actual[skip:]) for skip in range(1, len(actual) + 1))
    return bool(actual) and shown[0] == actual[0] and matches(shown[1:], actual[1:])


def run(command, idealgas, directory):
    words = shlex.split(command)
    if any(word in ("|", ">", "<", "&&", ";") for word in words):
        raise ValueError("shell syntax in an example: show the program's own output only")
    return subprocess.run([idealgas] + words[1:], cwd=directory, capture_output=True, text=True,
                          timeout=300)


def main(readme_path, idealgas):
    with open(readme_path) as file:
        found = examples(file.read())
    if not found:
        sys.exit(f"readme_examples.py: no console examples ('{PROMPT} ...') in {readme_path}")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="idealgas-readme-") as directory:
        for line_number, command, shown in found:
            where = f"{readme_path}:{line_number}: {command}"
            result = run(command, os.path.abspath(idealgas), directory)
            actual = result.stdout.splitlines()
            if result.returncode != 0:
                actual += result.stderr.splitlines()
            if not matches(shown, actual):
                print(f"{where}\n  the README shows:")
                print("".join(f"    {line}\n" for line in shown), end="")
                print(f"  the program prints (exit status {result.returncode}):")
                print("".join(f"    {line}\n" for line in actual), end="")
                failures += 1
    if failures:
        sys.exit(f"readme_examples.py: {failures} of {len(found)} examples differ")
    print(f"readme_examples.py: all {len(found)} console examples print what the README shows")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: readme_examples.py README IDEALGAS")
    main(sys.argv[1], sys.argv[2])
