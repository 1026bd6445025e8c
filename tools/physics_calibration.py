#!/usr/bin/env python3
"""The calibration of the physics checks: for each setup, runs SEEDS seeds and
gives, per check, the mean and sd of z = (measured - expected) / error over the
seeds and the share that agrees; the sd should be near 1 (0.85 to 1.15).

    tools/physics_calibration.py BUILD/idealgas [SEEDS] [JOBS] [SETUP...]

(SETUP: a word of the setups' names, to run only those.)
"""
import json
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SETUPS = {
    "all walls at kT 0.5": ["--wall-temperature", "all=0.5"],
    "hot floor 1, cold ceiling 0.25": ["--temperature", "0.5", "--wall-temperature", "z-low=1",
                                       "--wall-temperature", "z-high=0.25"],
    "gravity 0.05, specular": ["--gravity", "0.05"],
    "gravity 0.05, heat-bath floor kT 0.33": ["--gravity", "0.05", "--wall-temperature",
                                              "z-low=0.33"],
    "gravity 0.2, heat-bath floor kT 0.33": ["--gravity", "0.2", "--wall-temperature",
                                             "z-low=0.33"],
}


def run(exe, args, seed, directory):
    path = Path(directory) / f"{seed}-{abs(hash(tuple(args)))}.json"
    subprocess.run([exe, "--seed", str(seed), "--quiet", "--json", str(path), *args], check=True)
    return json.loads(path.read_text())["physics"]["checks"]


def main():
    exe = sys.argv[1]
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    with tempfile.TemporaryDirectory() as directory, ThreadPoolExecutor(jobs) as pool:
        chosen = sys.argv[4:]
        for name, args in SETUPS.items():
            if chosen and not any(word in name for word in chosen):
                continue
            results = list(pool.map(lambda s: run(exe, args, s, directory), range(1, seeds + 1)))
            print(f"{name} ({seeds} seeds): idealgas {' '.join(args)}")
            for key in [c["check"] for c in results[0]]:
                checks = [c for r in results for c in r if c["check"] == key]
                if key == "energy_balance":
                    worst = max(abs(c["measured"]) for c in checks)
                    print(f"  {key:20s} largest residual {worst:.3g}, all agree: "
                          f"{all(c['verdict'] == 'agrees' for c in checks)}")
                    continue
                z = [c["standard_errors_apart"] for c in checks]
                agree = sum(c["verdict"] == "agrees" for c in checks) / len(checks)
                print(f"  {key:20s} z mean {statistics.mean(z):+.3f} sd {statistics.stdev(z):.3f}"
                      f"  agrees {agree:.0%}")


if __name__ == "__main__":
    main()
