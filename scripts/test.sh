#!/usr/bin/env bash
# Builds the tests and runs them with CTest.
#   scripts/test.sh            optimised build (build/)
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer and the standard
#                              library's assertions (build-sanitize/)
#   scripts/test.sh debug      unoptimised (-O0) with the library's assertions (build-debug/):
#                              its golden-report test shows the report does not depend on -O
#   scripts/test.sh thread     ThreadSanitizer (build-tsan/): the pair forces' thread team, the
#                              ensemble workers and the trajectory writer, in process and through
#                              the program; the whole suite runs, since it takes seconds
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
# The tests also read a trajectory back with ASE, draw pictures with gnuplot,
# check the Debian package with lintian, test the Python module with pytest and
# run the notebook in docs/ with nbclient (its figures by matplotlib).
idealgas_ensure_packages python3-ase gnuplot-nox lintian python3-pytest python3-nbclient \
  python3-ipykernel python3-matplotlib

flavour="${1:-release}"
case "$flavour" in
  release) build="$idealgas_root/build"; config=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) build="$idealgas_root/build-sanitize"
            config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DIDEALGAS_SANITIZE=ON -DIDEALGAS_ASSERTIONS=ON) ;;
  debug) build="$idealgas_root/build-debug"
         config=(-DCMAKE_BUILD_TYPE=Debug -DIDEALGAS_ASSERTIONS=ON) ;;
  thread) build="$idealgas_root/build-tsan"
          config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DIDEALGAS_TSAN=ON)
          # A race ends the process at once, with status 66: the test fails.
          export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" ;;
  *) echo "usage: scripts/test.sh [release|sanitize|debug|thread]" >&2; exit 2 ;;
esac

cmake -S "$idealgas_root" -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j "$idealgas_jobs"
ctest --test-dir "$build" --output-on-failure -j "$idealgas_jobs" --timeout 600
