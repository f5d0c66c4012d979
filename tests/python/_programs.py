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


def run_per_document(name, docs, tmp_path, suffix):
    """Writes each document (text or bytes) to its own file and runs the
    program over them all; it answers with one line per document."""
    paths = []
    for i, doc in enumerate(docs):
        path = tmp_path / f"d{i}{suffix}"
        path.write_bytes(doc.encode("utf-8") if isinstance(doc, str) else doc)
        paths.append(str(path))
    out = run(name, paths).stdout.decode("utf-8").splitlines()
    assert len(out) == len(docs)
    return out
