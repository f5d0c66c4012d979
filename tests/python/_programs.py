"""Locates the repository and the C++ driver programs that tools/test builds
beside the tests."""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def program(name):
    base = pathlib.Path(os.environ.get("TOLVANE_PROGRAM_DIR", ROOT / "build" / "test"))
    path = base / name
    if not path.exists():
        pytest.skip(f"{name} is not built (run tools/test)")
    return str(path)


def run(name, args, **kwargs):
    return subprocess.run([program(name), *args], check=True, capture_output=True, **kwargs)
