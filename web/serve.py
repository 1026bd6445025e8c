"""Serves the built page on 127.0.0.1 (scripts/web.sh runs it).

    serve.py --port P --directory SITE [--check]

A port that is taken, or not a port, is one line on standard error and exit
status 1 (2 for a bad --port); --check only tries the port and lets it go, so
that scripts/web.sh can say so before it builds."""
import argparse
import errno
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}


def port_number(text):
    if not text.isdigit() or not 0 <= int(text) <= 65535:
        raise ValueError(f"--port: '{text}' is not a port from 0 (any free one) to 65535")
    return int(text)


def bind(port, directory):
    handler = functools.partial(Handler, directory=directory)
    try:
        return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            reason = "it is in use (pick another with --port P)"
        elif e.errno == errno.EACCES:
            reason = "permission denied (ports below 1024 need root; pick another with --port P)"
        else:
            reason = e.strerror or str(e)
        sys.exit(f"scripts/web.sh: cannot serve on 127.0.0.1:{port}: {reason}")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--port", required=True)
    parser.add_argument("--directory", required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        port = port_number(args.port)
    except ValueError as e:
        print(f"scripts/web.sh: {e}", file=sys.stderr)
        return 2
    server = bind(port, args.directory)
    if args.check:
        server.server_close()
        return 0
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    print(f"serving the laboratory at {url} (Ctrl-C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
