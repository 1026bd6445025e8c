"""Writes the single-file page: index.html with its styles, the page script and
the worker (the SIMD module with its wasm inlined, then worker.js) inside it,
so that it opens from file:// with nothing beside it."""
import base64
import sys
from pathlib import Path


def main(site: Path, single_module: Path, out: Path) -> None:
    html = (site / "index.html").read_text()
    styles = (site / "uPlot.min.css").read_text() + (site / "style.css").read_text()
    app = (site / "app.js").read_text()
    worker = single_module.read_text() + "\n" + (site / "worker.js").read_text()
    if "</script" in app.lower():
        sys.exit("bundle_single.py: the page script contains </script and cannot be inlined")
    worker64 = base64.b64encode(worker.encode()).decode()
    html = html.replace('<link rel="stylesheet" href="uPlot.min.css">\n', "")
    html = html.replace('<link rel="stylesheet" href="style.css">', f"<style>\n{styles}</style>")
    html = html.replace(
        '<script src="app.js"></script>',
        f'<script>window.IDEALGAS_WORKER_BASE64 = "{worker64}";</script>\n<script>\n{app}</script>',
    )
    out.write_text(html)


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]))
