"""The pair sweep and the step in WebAssembly (headless Chromium, one browser
session) against the native build's portable kernel (Google Benchmark), as
ratios measured in one run of this script. Run by scripts/web-bench.sh.

    web_bench.py --site build-web/site --native-bench build-bench/bench/idealgas_bench"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "web" / "tests"))
import browser_test  # noqa: E402  (its served site and browser start-up)


def native_portable(bench):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench, "--benchmark_filter=^BM_SweepKernel/portable/(100|1000)$",
             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
             f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            capture_output=True, text=True, check=True)
        rows = json.load(open(out.name))["benchmarks"]
    seconds = {}
    for row in rows:
        if row.get("aggregate_name") == "min":
            n = int(row["run_name"].split("/")[-1])
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[row["time_unit"]]
            seconds[n] = row["real_time"] * scale
    if sorted(seconds) != [100, 1000]:
        sys.exit(f"{bench} timed no portable sweep at N = 100 and 1000 (its cases renamed?)")
    return seconds


def browser_timings(site_dir):
    site = browser_test.Site(site_dir)
    profile = tempfile.mkdtemp(prefix="idealgas-bench-")
    driver = browser_test.start_browser(profile)
    try:
        driver.get(site.url + "bench.html")
        browser_test.wait_for(driver, "return document.body.dataset.done === 'yes'", timeout=600,
                              what="the timings")
        return json.loads(driver.execute_script(
            "return document.getElementById('results').textContent"))
    finally:
        driver.quit()
        site.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--native-bench", required=True)
    args = parser.parse_args()
    native = native_portable(args.native_bench)
    wasm = browser_timings(args.site)

    def find(module, kernel, n, key):
        for row in wasm:
            if row["module"] == module and row["kernel"] == kernel and row["n"] == n:
                return row[key]
        raise KeyError((module, kernel, n))

    print("pair sweep, seconds per sweep (fastest of 5):")
    print(f"{'N':>6} {'native portable':>16} {'wasm portable':>14} {'wasm SIMD build':>16}"
          f" {'wasm f64x2':>11}")
    for n in (100, 1000):
        scalar = find("idealgas-scalar.js", "portable", n, "pair_sweep_seconds")
        simd_portable = find("idealgas.js", "portable", n, "pair_sweep_seconds")
        simd = find("idealgas.js", "wasm_simd128", n, "pair_sweep_seconds")
        print(f"{n:>6} {native[n]:>16.3e} {scalar:>14.3e} {simd_portable:>16.3e} {simd:>11.3e}")
    print()
    for n in (100, 1000):
        scalar = find("idealgas-scalar.js", "portable", n, "pair_sweep_seconds")
        simd = find("idealgas.js", "wasm_simd128", n, "pair_sweep_seconds")
        print(f"N = {n}: wasm portable / native portable = {scalar / native[n]:.2f}"
              f" (target at most 1.3); wasm f64x2 / wasm portable = {simd / scalar:.2f}"
              f" (target at most 0.6 at N = 1000)")
    for n in (100, 1000):
        err = find("idealgas.js", "wasm_simd128", n, "max_error")
        print(f"N = {n}: f64x2 kernel's largest force difference from the straightforward loop: "
              f"{err:.2e} of the sum of the terms' magnitudes (bound 1e-13)")
    for row in wasm:
        if "step_seconds" in row:
            print(f"{row['module']}: one whole step, {row['kernel']}, N = {row['n']}: "
                  f"{row['step_seconds'] * 1e6:.1f} us")


if __name__ == "__main__":
    main()
