#!/usr/bin/env bash
# The page's frame rates in headless Chromium at several N (a measurement, not
# a test: run it on a quiet machine). Arguments go to bench/web_frames.py,
# e.g. --particles 1000,10000 --seconds 10.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
idealgas_ensure_packages chromium chromium-driver python3-selenium
"$idealgas_root/scripts/web.sh" build >/dev/null
exec /usr/bin/python3 "$idealgas_root/bench/web_frames.py" --site "$idealgas_root/build-web/site" "$@"
