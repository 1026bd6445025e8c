"""scripts/web.sh's server: a taken port or a bad --port is one line and a
non-zero status before any build; the server itself serves the page with
WebAssembly's type on the port asked for (0: any free one).

    serve_test.py --root REPO --site build-web/site"""
import argparse
import socket
import subprocess
import sys
import urllib.request
from pathlib import Path


def check(condition, message):
    if not condition:
        print(f"serve_test: {message}", file=sys.stderr)
        sys.exit(1)


def web_sh_refuses(root, arguments, status, expected):
    result = subprocess.run([f"{root}/scripts/web.sh", *arguments], capture_output=True,
                            text=True, timeout=60)
    lines = result.stderr.splitlines()
    check(result.returncode == status and len(lines) == 1 and expected in lines[0]
          and "Traceback" not in result.stderr,
          f"web.sh {arguments}: status {result.returncode}, stderr {result.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--site", required=True)
    args = parser.parse_args()
    if not (Path(args.site) / "index.html").exists():
        print(f"skipped: no page at {args.site} (scripts/web.sh build makes it)")
        return 77
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        web_sh_refuses(args.root, ["--port", str(port)], 1,
                       f"cannot serve on 127.0.0.1:{port}: it is in use")
    for bad in ("65536", "eighty", "-1"):
        web_sh_refuses(args.root, ["--port", bad], 2, f"--port: '{bad}' is not a port")
    web_sh_refuses(args.root, ["--prot", "8000"], 2, "unknown argument '--prot'")

    server = subprocess.Popen([sys.executable, f"{args.root}/web/serve.py", "--port", "0",
                               "--directory", args.site], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        check(line.startswith("serving the laboratory at http://127.0.0.1:"), f"said {line!r}")
        url = line.split(" at ")[1].split()[0]
        with urllib.request.urlopen(url + "idealgas.wasm", timeout=10) as response:
            check(response.headers["Content-Type"] == "application/wasm",
                  f"wasm served as {response.headers['Content-Type']}")
        with urllib.request.urlopen(url, timeout=10) as response:
            check(b"idealgas" in response.read(), "no page at /")
    finally:
        server.terminate()
        server.wait(timeout=10)
    print("serve: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
