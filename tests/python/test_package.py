"""The installed distribution: one version everywhere, and metadata that admits the running interpreter."""

import subprocess
import sys
from importlib import metadata

import pytest
from packaging.specifiers import SpecifierSet
from packaging.version import Version

import tolvane


def test_the_version_has_one_source():
    # The metadata's version is read from tolvane/_version.py at build time.
    assert metadata.version("tolvane") == tolvane.__version__
    assert str(Version(tolvane.__version__)) == tolvane.__version__
    out = subprocess.run([sys.executable, "-m", "tolvane", "--version"], capture_output=True, text=True, check=True)
    assert out.stdout == f"tolvane {tolvane.__version__}\n"


def test_the_metadata_admits_the_running_interpreter():
    meta = metadata.metadata("tolvane")
    running = "%d.%d" % sys.version_info[:2]
    assert SpecifierSet(meta["Requires-Python"]).contains(running)
    classifiers = meta.get_all("Classifier")
    implementation = {"cpython": "CPython", "pypy": "PyPy"}[sys.implementation.name]
    assert f"Programming Language :: Python :: {running}" in classifiers
    assert f"Programming Language :: Python :: Implementation :: {implementation}" in classifiers
    assert meta["License-Expression"] == "MIT"


def _loaded_after(code):
    # A fresh interpreter: which of our heavy modules did running `code` load?
    probe = (code + "\nimport sys\nprint(' '.join(m for m in ('tolvane._tolvane', 'tolvane._git', 'tolvane._formats',"
             " 'subprocess', 'tempfile', 'concurrent.futures') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    return set(out.stdout.split())


@pytest.mark.parametrize(
    "code, loaded",
    [
        ("import tolvane", set()),
        ("import tolvane; tolvane.__version__", set()),
        ("import tolvane; tolvane.Application", {"tolvane._tolvane"}),
        ("from tolvane import scan", {"tolvane._tolvane"}),
        ("from tolvane import GitError", {"tolvane._tolvane", "tolvane._git", "subprocess", "tempfile"}),
        ("import sys; sys.argv = ['tolvane', '--version']\nfrom tolvane._cli import main\nimport contextlib, io\n"
         "with contextlib.redirect_stdout(io.StringIO()): main()", set()),
        ("import sys; sys.argv = ['tolvane', '--help']\nfrom tolvane._cli import main\nimport contextlib, io\n"
         "with contextlib.redirect_stdout(io.StringIO()): main()", set()),
    ],
)
def test_a_call_loads_only_what_it_uses(code, loaded):
    # `subprocess` may come with the interpreter's own start-up; count it only
    # when a bare interpreter does not load it.
    baseline = _loaded_after("pass")
    assert _loaded_after(code) - baseline == loaded - baseline


def test_lazy_names_behave_as_plain_attributes():
    import tolvane._tolvane as ext

    assert tolvane.Workspace is ext.Workspace
    assert set(tolvane.__all__) <= set(dir(tolvane))
    namespace = {}
    exec("from tolvane import *", namespace)
    assert {name for name in namespace if not name.startswith("__")} | {"__version__"} == set(tolvane.__all__)
    with pytest.raises(AttributeError, match="no attribute 'nothing_here'"):
        tolvane.nothing_here
