#!/usr/bin/env python3
"""A physics check's calibrated error against the scatter over many seeds.

  calibrate_checks.py IDEALGAS CHECK COUNT FIRST [--shift F] [--jobs J] [--runs K] -- OPTIONS...

runs `IDEALGAS --seed S OPTIONS... --json - --quiet` for S = FIRST ... FIRST + COUNT - 1,
takes the check named CHECK from each run's "physics" object (or, for CHECK hard_sphere_z,
the hard spheres' Z against their equation of state) and prints, over the runs,
the mean and sd of z = (measured - expected) / error (calibrated: sd near 1, mean near 0),
the fractions beyond 2 and 3, and the verdicts (for a check given as a normal deviate
alone, a p-value's, z is that deviate and "does not agree" its false alarms). With --shift F it also judges every run
against an expectation F (relative) off, and prints how often that "does not agree".

With --runs K it calibrates ensembles instead: COUNT ensembles of K runs,
`IDEALGAS --seed S --runs K OPTIONS...` for S = FIRST, FIRST + K, ..., and z is the
ensemble's pooled check, measured/expected - 1 over its error, read from its line
"physics CHECK over K runs: measured/expected - 1 = D +- E ...".

With --sweep PARAM=FROM:TO:P (and --runs K) it calibrates sweeps of P points: COUNT sweeps
`IDEALGAS --seed S --sweep PARAM=FROM:TO:P --runs K OPTIONS...` for S = FIRST, FIRST + P K, ...,
and z is each point's deviate, "#   NAME V: measured/expected - 1 = D +- E, deviate Z" under
the check's chi-square line (the piston's own table: "# at V: K_z measured/expected - 1 =
D +- E"), every point of every sweep one sample.
"""
import argparse
import concurrent.futures
import json
import math
import re
import subprocess
import sys


def run_one(program, seed, options, checks):
    out = subprocess.run([program, "--seed", str(seed), *options, "--json", "-", "--quiet"],
                         check=True, capture_output=True, text=True).stdout
    run = json.loads(out)
    by_key = {c["check"]: c for c in run["physics"]["checks"]}
    if "hard_spheres" in run:
        # The hard-sphere verdict: Z against the equation of state at the bulk density.
        hs = run["hard_spheres"]
        eos, difference = hs["equation_of_state_z"], hs["z_minus_equation_of_state"]
        by_key["hard_sphere_z"] = {"measured": eos + difference["mean"], "expected": eos,
                                   "error": difference["standard_error"],
                                   "verdict": run["summary"]["verdict"]}
    missing = [check for check in checks if check not in by_key]
    if missing:
        raise SystemExit(f"seed {seed}: no check {missing[0]!r} in the run's JSON")
    return [by_key[check] for check in checks]


def run_ensemble(program, seed, runs, options, checks):
    """Each check's pooled line as a JSON check would have it, relative to 1."""
    out = subprocess.run([program, "--seed", str(seed), "--runs", str(runs), *options],
                         check=True, capture_output=True, text=True).stdout
    number = r"(-?[0-9.]+(?:e[-+][0-9]+)?)"
    found = []
    for check in checks:
        head = rf"physics {re.escape(check)} over {runs} runs: "
        line = re.search(rf"{head}measured/expected - 1 = {number} \+- {number} "
                         rf".*standard errors apart: ([a-z ]+);", out)
        if line:
            found.append({"measured": 1 + float(line[1]), "expected": 1.0,
                          "error": float(line[2]), "verdict": line[3]})
            continue
        # A check given as a normal deviate alone (a p-value's): pooled as one.
        line = re.search(rf"{head}pooled normal deviate {number} .*?: ([a-z ]+);", out)
        if not line:
            raise SystemExit(f"seed {seed}: no pooled line for {check!r} in the ensemble's report")
        found.append({"standard_errors_apart": float(line[1]), "error": None,
                      "verdict": line[2]})
    return found


def run_sweep(program, seed, sweep, runs, options, checks):
    """Each check's points as JSON checks would have them, relative to 1."""
    report = subprocess.run([program, "--seed", str(seed), "--sweep", sweep, "--runs", str(runs),
                             *options], check=True, capture_output=True, text=True).stderr
    number = r"(-?[0-9.]+(?:e[-+][0-9]+)?)"
    found = []
    for check in checks:
        if check in ("free_adiabat", "piston_cycle"):
            rows = re.findall(rf"^# at \S+: K_z measured/expected - 1 = {number} \+- {number}$",
                              report, re.M)
        else:
            block = re.search(rf"^# physics {re.escape(check)} against theory .*\n((?:#   .*\n)+)",
                              report, re.M)
            if not block:
                raise SystemExit(f"seed {seed}: no chi-square of {check!r} in the sweep's report")
            rows = re.findall(rf"measured/expected - 1 = {number} \+- {number}, deviate",
                              block[1])
        if not rows:
            raise SystemExit(f"seed {seed}: no points of {check!r} in the sweep's report")
        found.append([{"measured": 1 + float(d), "expected": 1.0, "error": float(e),
                       "verdict": "point"} for d, e in rows])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("check", help="a check's name, or several separated by commas")
    parser.add_argument("count", type=int)
    parser.add_argument("first", type=int)
    parser.add_argument("--shift", type=float, default=0.1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--runs", type=int, default=0)
    parser.add_argument("--sweep", metavar="PARAM=FROM:TO:P")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    a = parser.parse_args(argv[:split])
    options = argv[split + 1:]
    keys = a.check.split(",")
    if a.sweep:
        points = int(a.sweep.rsplit(":", 1)[1])
        runs = max(a.runs, 1)
        seeds = range(a.first, a.first + a.count * points * runs, points * runs)
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            sweeps = list(pool.map(lambda s: run_sweep(a.program, s, a.sweep, runs, options, keys),
                                   seeds))
        for i, key in enumerate(keys):
            summarise(key, [p for sweep in sweeps for p in sweep[i]], a)
        return
    if a.runs > 0:
        seeds = range(a.first, a.first + a.count * a.runs, a.runs)
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(lambda s: run_ensemble(a.program, s, a.runs, options, keys),
                                    seeds))
    else:
        seeds = range(a.first, a.first + a.count)
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(lambda s: run_one(a.program, s, options, keys), seeds))
    for i, key in enumerate(keys):
        summarise(key, [r[i] for r in results], a)


def summarise(check, checks, a):
    """The line for one check over the runs (or ensembles)."""
    # A check given as a normal deviate alone (error null) is its own z.
    z = [c["standard_errors_apart"] if c["error"] is None
         else (c["measured"] - c["expected"]) / c["error"] for c in checks]
    n = len(z)
    mean = sum(z) / n
    sd = math.sqrt(sum((x - mean) ** 2 for x in z) / (n - 1))
    verdicts = {}
    for c in checks:
        verdicts[c["verdict"]] = verdicts.get(c["verdict"], 0) + 1
    shifted = sum(c["error"] is not None and
                  abs((c["measured"] - c["expected"] * (1 + a.shift)) / c["error"]) > 3
                  for c in checks)
    what = (f"points of sweeps {a.sweep}, {max(a.runs, 1)} runs a point" if a.sweep
            else f"ensembles of {a.runs} runs" if a.runs > 0 else "seeds")
    print(f"{check} over {n} {what} from {a.first}: sd of z {sd:.3f} (+- {sd / math.sqrt(2 * (n - 1)):.3f}), "
          f"mean {mean:+.3f} (+- {1 / math.sqrt(n):.3f}); beyond 2: {sum(abs(x) > 2 for x in z) / n:.3f}, "
          f"beyond 3: {sum(abs(x) > 3 for x in z) / n:.3f}; verdicts {verdicts}; "
          f"an expectation {a.shift:+g} off does not agree in {shifted} of {n}")


if __name__ == "__main__":
    sys.exit(main())
