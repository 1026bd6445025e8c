#!/usr/bin/env bash
# Builds the tests and runs them with CTest.
#   scripts/test.sh            optimised build (build/)
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer and the standard
#                              library's assertions (build-sanitize/)
#   scripts/test.sh debug      unoptimised (-O0) with the library's assertions (build-debug/):
#                              its golden-report test shows the report does not depend on -O
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
# The tests also read a trajectory back with ASE and draw pictures with gnuplot.
idealgas_ensure_packages python3-ase gnuplot-nox

flavour="${1:-release}"
case "$flavour" in
  release) build="$idealgas_root/build"; config=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) build="$idealgas_root/build-sanitize"
            config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DIDEALGAS_SANITIZE=ON -DIDEALGAS_ASSERTIONS=ON) ;;
  debug) build="$idealgas_root/build-debug"
         config=(-DCMAKE_BUILD_TYPE=Debug -DIDEALGAS_ASSERTIONS=ON) ;;
  *) echo "usage: scripts/test.sh [release|sanitize|debug]" >&2; exit 2 ;;
esac

cmake -S "$idealgas_root" -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j "$idealgas_jobs"
ctest --test-dir "$build" --output-on-failure -j "$idealgas_jobs" --timeout 600
