"""The interpreter the benchmarks run tolvane in: $TOLVANE_PYTHON, else the
checkout's .venv (where tools/test installs the extension), else the one
running the benchmark."""
import os
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parents[1]


def python_with_tolvane():
    env = os.environ.get("TOLVANE_PYTHON")
    if env:
        return env
    venv = REPO / ".venv" / "bin" / "python"
    return str(venv) if venv.exists() else sys.executable
