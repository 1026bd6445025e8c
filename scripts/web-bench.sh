#!/usr/bin/env bash
# The browser's step timings against the native portable kernel, as ratios from
# one run (headless Chromium for the WebAssembly side, Google Benchmark for the
# native side). Timings need a quiet machine: nothing here is a test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
idealgas_ensure_packages chromium chromium-driver python3-selenium
"$idealgas_root/scripts/web.sh" build >/dev/null
cmake -S "$idealgas_root" -B "$idealgas_root/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DIDEALGAS_BUILD_BENCH=ON -DIDEALGAS_BUILD_TESTS=OFF >/dev/null
cmake --build "$idealgas_root/build-bench" -j "$idealgas_jobs" --target idealgas_bench >/dev/null
exec /usr/bin/python3 "$idealgas_root/bench/web_bench.py" --site "$idealgas_root/build-web/site" \
  --native-bench "$idealgas_root/build-bench/bench/idealgas_bench"
