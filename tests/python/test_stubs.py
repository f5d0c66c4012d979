"""The stubs describe the real module exactly."""

import subprocess
import sys

import pytest

# The stubs are checked once, under CPython: mypy does not run on PyPy.
pytestmark = pytest.mark.skipif(sys.implementation.name == "pypy", reason="mypy does not run on PyPy")


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    # Run outside the source tree so the installed package is the one checked.
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tolvane._tolvane"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_strict_mypy_on_an_example(tmp_path):
    pytest.importorskip("mypy")
    example = tmp_path / "example.py"
    example.write_text(
        "import tolvane\n"
        "r = tolvane.scan('.', ecosystems=['python'], max_depth=3)\n"
        "apps: list[tolvane.Application] = r.applications\n"
        "for a in apps:\n"
        "    ep = a.entrypoint\n"
        "    if ep is not None:\n"
        "        s: str = ep.as_string\n"
        "    for dep in a.dependencies:\n"
        "        n: int = len(dep.declared)\n"
        "for d in r.diagnostics:\n"
        "    line: int | None = d.span.start_line if d.span else None\n"
        "v = tolvane.analyze([{'path': 'a.py', 'size': 1}], {'a.py': b''}, hints={'script_patterns': ['*.py']})\n"
        "t: str = v.to_json()\n"
        "r.root = 'x'  # E: read-only\n"
    )
    proc = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(example)],
                          cwd=tmp_path, capture_output=True, text=True)
    out = proc.stdout
    # exactly one error: the assignment to a read-only attribute
    assert out.count("error:") == 1, out
    assert "example.py:14: error" in out, out
