#!/usr/bin/env bash
# The laboratory in the browser, built from src/core by Debian's emscripten.
#   scripts/web.sh [--port P]   builds into build-web/ and serves it on http://127.0.0.1:P/
#                               (8000 unless given; 0 takes any free port)
#   scripts/web.sh build        only builds
# build-web/site/ is the page (index.html, and bench.html for the step timings);
# build-web/idealgas.html is the same page in one file, to open from file://.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
idealgas_ensure_packages emscripten python3
# npm: Debian's package, unless a node installation already brings its own.
command -v npm >/dev/null || idealgas_ensure_packages npm

usage="usage: scripts/web.sh [--port P] | scripts/web.sh build"
mode=serve
port=8000
while [ $# -gt 0 ]; do
  case "$1" in
    build) mode=build ;;
    --port) [ $# -ge 2 ] || { echo "scripts/web.sh: --port needs a value; $usage" >&2; exit 2; }
            port="$2"; shift ;;
    --port=*) port="${1#--port=}" ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "scripts/web.sh: unknown argument '$1'; $usage" >&2; exit 2 ;;
  esac
  shift
done

web="$idealgas_root/web"
out="$idealgas_root/build-web"
site="$out/site"
serve=(python3 "$web/serve.py" --port "$port" --directory "$site")
# A port that is taken is said at once, not after the build.
[ "$mode" = build ] || "${serve[@]}" --check
# emscripten's JavaScript tools look for their node modules (acorn and the
# like) in Debian's tree, whichever node runs them.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# three.js, uPlot and esbuild, exactly as the lock file has them.
if [ ! -d "$web/node_modules" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi

emcmake cmake -S "$web" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/wasm" -j "${IDEALGAS_JOBS:-$idealgas_jobs}"

mkdir -p "$site"
esbuild="$web/node_modules/.bin/esbuild"
"$esbuild" "$web/js/main.js" --bundle --minify --format=iife --target=es2020 \
  --outfile="$site/app.js" --log-level=warning
for script in worker.js bench.js bench-worker.js; do
  cp "$web/js/$script" "$site/$script"
done
cp "$web/page/index.html" "$web/page/bench.html" "$web/page/style.css" "$site/"
cp "$web/node_modules/uplot/dist/uPlot.min.css" "$site/"
cp "$out/wasm/idealgas.js" "$out/wasm/idealgas.wasm" \
  "$out/wasm/idealgas-scalar.js" "$out/wasm/idealgas-scalar.wasm" "$site/"
python3 "$web/bundle_single.py" "$site" "$out/wasm/idealgas-single.js" "$out/idealgas.html"

echo "built $site/index.html and the single file $out/idealgas.html"
[ "$mode" = build ] && exit 0
exec "${serve[@]}"
