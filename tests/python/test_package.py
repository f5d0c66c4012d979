"""The installed distribution: one version everywhere, and metadata that admits the running interpreter."""

import subprocess
import sys
from importlib import metadata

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
