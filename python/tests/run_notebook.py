#!/usr/bin/env python3
"""Runs a notebook from top to bottom with nbclient, as a reader would.

usage: run_notebook.py NOTEBOOK [EXECUTED]

Fails on the first cell that raises, and if the notebook draws fewer figures
than it holds plotting cells. The notebook runs in a scratch directory, so it
writes nowhere; EXECUTED, if given, receives it with its outputs (for the copy
committed in docs/).
"""
import sys
import tempfile

try:
    import nbclient
    import nbformat
except ImportError as missing:
    sys.exit(f"run_notebook.py: {missing}: install the Debian packages python3-nbclient "
             "python3-ipykernel python3-matplotlib")


def main(path, executed=None):
    notebook = nbformat.read(path, as_version=4)
    with tempfile.TemporaryDirectory(prefix="idealgas-notebook-") as directory:
        client = nbclient.NotebookClient(notebook, timeout=900, kernel_name="python3",
                                         resources={"metadata": {"path": directory}})
        try:
            client.execute()
        except nbclient.exceptions.CellExecutionError as error:
            sys.exit(f"run_notebook.py: {path}: a cell failed:\n{error}")
    plotting = sum("plt.show()" in cell.source for cell in notebook.cells
                   if cell.cell_type == "code")
    figures = sum("image/png" in output.get("data", {}) for cell in notebook.cells
                  for output in cell.get("outputs", []))
    if figures < plotting:
        sys.exit(f"run_notebook.py: {path}: {figures} figures from {plotting} plotting cells")
    if executed:
        nbformat.write(notebook, executed)
    print(f"run_notebook.py: {path}: every cell ran, {figures} figures")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: run_notebook.py NOTEBOOK [EXECUTED]")
    main(*sys.argv[1:])
