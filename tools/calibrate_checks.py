#!/usr/bin/env python3
"""A physics check's calibrated error against the scatter over many seeds.

  calibrate_checks.py IDEALGAS CHECK[,CHECK...] COUNT FIRST [--shift F] [--jobs J] -- OPTIONS...

runs `IDEALGAS --seed S OPTIONS... --json - --quiet` for S = FIRST ... FIRST + COUNT - 1,
takes the check named CHECK from each run's "physics" object (or, for CHECK hard_sphere_z,
the hard spheres' Z against their equation of state) and prints, over the runs,
the mean and sd of z = (measured - expected) / error (calibrated: sd near 1, mean near 0),
the fractions beyond 2 and 3, and the verdicts. With --shift F it also judges every run
against an expectation F (relative) off, and prints how often that "does not agree".
"""
import argparse
import concurrent.futures
import json
import math
import subprocess
import sys


def run_one(program, seed, options, check):
    out = subprocess.run([program, "--seed", str(seed), *options, "--json", "-", "--quiet"],
                         check=True, capture_output=True, text=True).stdout
    run = json.loads(out)
    return [check_of(run, seed, name) for name in check.split(",")]


def check_of(run, seed, check):
    if check == "hard_sphere_z":
        # The hard-sphere verdict: Z against the equation of state at the bulk density.
        hs = run["hard_spheres"]
        eos, difference = hs["equation_of_state_z"], hs["z_minus_equation_of_state"]
        return {"measured": eos + difference["mean"], "expected": eos,
                "error": difference["standard_error"], "verdict": run["summary"]["verdict"]}
    for c in run["physics"]["checks"]:
        if c["check"] == check:
            return c
    raise SystemExit(f"seed {seed}: no check {check!r} in the run's JSON")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("check")
    parser.add_argument("count", type=int)
    parser.add_argument("first", type=int)
    parser.add_argument("--shift", type=float, default=0.1)
    parser.add_argument("--jobs", type=int, default=4)
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    a = parser.parse_args(argv[:split])
    options = argv[split + 1:]
    seeds = range(a.first, a.first + a.count)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = list(pool.map(lambda s: run_one(a.program, s, options, a.check), seeds))
    for k, name in enumerate(a.check.split(",")):
        report(name, [checks[k] for checks in runs], a)


def report(check, checks, a):
    z = [(c["measured"] - c["expected"]) / c["error"] for c in checks]
    n = len(z)
    mean = sum(z) / n
    sd = math.sqrt(sum((x - mean) ** 2 for x in z) / (n - 1))
    verdicts = {}
    for c in checks:
        verdicts[c["verdict"]] = verdicts.get(c["verdict"], 0) + 1
    shifted = sum(abs((c["measured"] - c["expected"] * (1 + a.shift)) / c["error"]) > 3
                  for c in checks)
    print(f"{check} over {n} seeds from {a.first}: sd of z {sd:.3f} (+- {sd / math.sqrt(2 * (n - 1)):.3f}), "
          f"mean {mean:+.3f} (+- {1 / math.sqrt(n):.3f}); beyond 2: {sum(abs(x) > 2 for x in z) / n:.3f}, "
          f"beyond 3: {sum(abs(x) > 3 for x in z) / n:.3f}; verdicts {verdicts}; "
          f"an expectation {a.shift:+g} off does not agree in {shifted} of {n}")


if __name__ == "__main__":
    sys.exit(main())
