"""Long-lived callers: many calls keep resident memory flat, and the leak
checker finds nothing of ours after a test scan."""

import gc
import os
import subprocess
import sys

import pytest

import tolvane

from _hostile import HANG_SECONDS
from _trees import write_tree

TREE = {
    "package.json": b'{"name": "web", "scripts": {"build": "vite build"}, "dependencies": {"vite": "5.0.0"}}',
    "pyproject.toml": b'[project]\nname = "api"\ndependencies = ["fastapi>=0.100", "uvicorn"]\n',
    "main.py": b"from fastapi import FastAPI\napp = FastAPI()\n",
    ".gitignore": b"dist/\n",
    "bad/package.json": b'{"name": ',
    "bad/pyproject.toml": b"[project\n",
}


CALLS_PER_ROUND = 7  # scan and analyze calls in one round of exercise()
WARM_UP_ROUNDS = 400


def exercise(root, files):
    """One round of everything a caller can do, results and errors alike."""
    r = tolvane.scan(root)
    r.to_json()
    repr(r)
    for d in r.diagnostics:
        repr(d), d.span, d.path
    for a in r.applications:
        a.technologies, a.dependencies, a.entrypoint, a.python, a.node, a.build_scripts, a.evidence
    v = tolvane.analyze(files, TREE, hints={"script_patterns": ["*.py"]})
    v.file_requests, v.workspace, v.to_json()
    tolvane.analyze(files[:2], inventory_complete=False).file_requests
    for bad in (lambda: tolvane.scan(root, ecosystems=["ruby"]),
                lambda: tolvane.analyze([{"path": "/abs", "size": 1}]),
                lambda: tolvane.analyze(files, {"missing.txt": b""}),
                lambda: tolvane.analyze([{"path": "a", "size": -1}])):
        try:
            bad()
        except (TypeError, ValueError):
            pass


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc to read resident memory")
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="ASan holds freed memory back on purpose")
def test_ten_thousand_calls_keep_resident_memory_flat(tmp_path):
    write_tree(tmp_path, TREE)
    root = str(tmp_path)
    files = [{"path": p, "size": len(c)} for p, c in TREE.items()]
    for _ in range(WARM_UP_ROUNDS):  # allocator pools, caches, PyPy's JIT and GC
        exercise(root, files)
    gc.collect()
    before = resident_bytes()
    for _ in range(10_000 // CALLS_PER_ROUND):
        exercise(root, files)
    gc.collect()
    growth = resident_bytes() - before
    # Flat to the page on CPython, within a few hundred KiB on PyPy; one
    # leaked result per call would be several MiB.
    assert growth < 2 << 20, "resident memory grew by %d KiB over 10,000 calls" % (growth >> 10)


def asan_loaded():
    try:
        with open("/proc/self/maps") as f:
            return "libasan" in f.read()
    except OSError:
        return False


LEAK_SCRIPT = """
import sys
sys.path.insert(0, sys.argv[2])
from test_memory import TREE, exercise
files = [{"path": p, "size": len(c)} for p, c in TREE.items()]
for _ in range(20):
    exercise(sys.argv[1], files)
"""


@pytest.mark.skipif(not asan_loaded(), reason="needs the sanitizer build (tools/test-sanitize)")
def test_leak_checker_finds_nothing_of_ours(tmp_path):
    write_tree(tmp_path, TREE)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=0")
    proc = subprocess.run([sys.executable, "-c", LEAK_SCRIPT, str(tmp_path), os.path.dirname(__file__)],
                          capture_output=True, text=True, env=env, timeout=HANG_SECONDS)
    assert proc.returncode == 0, proc.stderr[-4000:]
    # The interpreter keeps some memory of its own to the end; a leak is ours
    # when our code allocated it.
    reports = proc.stderr.split("\n\n")
    ours = [r for r in reports if "leak of" in r and ("tolvane" in r or "_tolvane" in r)]
    assert not ours, "\n\n".join(ours)[:8000]
