#!/usr/bin/env bash
# Builds idealgas (Release) with everything `cmake --install build` installs (the
# man page, the Python module) and runs the experiment; arguments go to the program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
idealgas_ensure_packages
cmake -S "$idealgas_root" -B "$idealgas_root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$idealgas_root/build" -j "$idealgas_jobs" --target idealgas_installables >/dev/null
exec "$idealgas_root/build/idealgas" "$@"
