"""Result records behave as immutable Python values: equality and hashing by
value, pickling and copying, to_dict() and a repr of one form."""

import copy
import json
import multiprocessing
import pickle
import sys
from concurrent.futures import ProcessPoolExecutor

import pytest

import tolvane
from tolvane import _tolvane
from _trees import write_tree

CLASSES = [getattr(tolvane, name) for name in tolvane.__all__
           if isinstance(getattr(tolvane, name), type) and not issubclass(getattr(tolvane, name), Exception)]

# Between them, scans of these trees and an analysis of a partial inventory
# hold every record class but EnvVar (no detector fills it yet).
TREES = [
    {
        "pyproject.toml": '[tool.uv.workspace]\nmembers = ["packages/*"]\n',
        "packages/api/pyproject.toml": '[project]\nname = "api"\nrequires-python = ">=3.11"\n'
                                       'dependencies = ["fastapi[all]>=0.110; python_version>\'3\'"]\n',
        "packages/api/.python-version": "3.12\n",
        "packages/api/main.py": "from fastapi import FastAPI\n\napp = FastAPI()\n",
    },
    {
        "web/package.json": {"name": "web", "engines": {"node": ">=20"}, "scripts": {"build": "next build"},
                             "dependencies": {"next": "14.2.0", "react": "18.3.1"}},
        "web/.nvmrc": "20\n",
        "web/package-lock.json": "{}",
    },
    {
        "pyproject.toml": '[project]\nname = "api"\ndependencies = ["fastapi"]\n',
        "main.py": "def f(:\n",  # TL200 carries a span
    },
]
def records(obj, seen):
    """Every record reachable from obj, depth first."""
    if isinstance(obj, list):
        for item in obj:
            records(item, seen)
        return
    if not isinstance(obj, tuple(CLASSES)):
        return
    seen.setdefault(type(obj), []).append(obj)
    for name in json.loads(obj.to_json()):
        records(getattr(obj, name), seen)


@pytest.fixture(scope="module")
def every_record(tmp_path_factory):
    seen = {}
    for i, tree in enumerate(TREES):
        records(tolvane.scan(str(write_tree(tmp_path_factory.mktemp("values") / f"repo{i}", tree))), seen)
    records(tolvane.analyze([{"path": ".gitignore", "size": 3}, {"path": "a.py", "size": 1}]), seen)
    span = seen[tolvane.Span][0]
    env = _tolvane._restore(tolvane.EnvVar, (["DATABASE_URL", "DB_URL"], True, False, "url", True, False,
                                             "os.environ", "app/settings.py", span, "settings", "high"))
    seen[tolvane.EnvVar] = [env]
    assert sorted(c.__name__ for c in seen) == sorted(c.__name__ for c in CLASSES)
    return seen


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_round_trips_keep_the_value(every_record, cls):
    for obj in every_record[cls]:
        doc = json.loads(obj.to_json())
        assert obj.to_dict() == doc
        assert list(obj.to_dict()) == list(doc)  # key order too
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(obj, protocol))
            assert type(back) is cls and back is not obj
            assert back == obj and hash(back) == hash(obj) and not back != obj
            assert back.to_json() == obj.to_json()
        for twin in (copy.copy(obj), copy.deepcopy(obj)):
            assert twin == obj and twin.to_json() == obj.to_json()
        assert {obj: 1}[pickle.loads(pickle.dumps(obj))] == 1


def test_equality_is_by_value(tmp_path):
    a = write_tree(tmp_path / "a", TREES[2])
    b = write_tree(tmp_path / "b", TREES[2])
    first, second = tolvane.scan(str(a)), tolvane.scan(str(a))
    assert first is not second and first == second and hash(first) == hash(second)
    assert len({first, second}) == 1
    # the same tree elsewhere differs in root only, and that is enough
    other = tolvane.scan(str(b))
    assert other != first and other.applications == first.applications
    d = first.diagnostics[0]
    assert d != first and first != 5 and (first == None) is False  # noqa: E711
    with pytest.raises(TypeError):
        _ = first < second
    # one field apart, compared and hashed
    twin = _tolvane._restore(tolvane.VersionPin, ("a", "b"))
    assert twin == _tolvane._restore(tolvane.VersionPin, ("a", "b"))
    assert twin != _tolvane._restore(tolvane.VersionPin, ("a", "c"))
    assert twin != _tolvane._restore(tolvane.VersionPin, ("ab", ""))  # field boundaries count
    assert hash(twin) != hash(_tolvane._restore(tolvane.VersionPin, ("ab", "")))


def test_nested_to_json_is_the_fragment_of_the_document(every_record):
    result = every_record[tolvane.ScanResult][2]
    doc = json.loads(result.to_json())
    assert json.loads(result.applications[0].to_json()) == doc["applications"][0]
    assert result.diagnostics[0].to_dict() == doc["diagnostics"][0]


def _scan_in_child(root):
    return tolvane.scan(root)


@pytest.mark.skipif(sys.platform != "linux", reason="fork start method")
def test_results_pass_through_multiprocessing(tmp_path):
    root = str(write_tree(tmp_path / "repo", TREES[0]))
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork")) as pool:
        remote = pool.submit(_scan_in_child, root).result()
    assert remote == tolvane.scan(root)


REPRS = [
    (lambda: _tolvane._restore(tolvane.Workspace, ("uv", ".", True, ["a", "b", "c", "d", "e"])),
     "Workspace(kind='uv', path='.', virtual_root=True, members=['a', 'b', 'c', ... and 2 more])"),
    (lambda: _tolvane._restore(tolvane.Workspace, ("node", "x'y", False, ["a", "b", "c"])),
     "Workspace(kind='node', path=\"x'y\", virtual_root=False, members=['a', 'b', 'c'])"),
    (lambda: _tolvane._restore(tolvane.SourceRef, ("a\nb", _tolvane._restore(tolvane.Span, (1, 2, 3, 4)))),
     "SourceRef(path='a\\nb', span=Span(start_line=1, start_col=2, end_line=3, end_col=4))"),
    (lambda: _tolvane._restore(tolvane.PythonInfo, (None, [])), "PythonInfo(requires_python=None, version_pins=[])"),
    # the two forms of their own stay as they are, nested too
    (lambda: _tolvane._restore(tolvane.Diagnostic, ("TL100", "info", 'a "b"', None, None)),
     'Diagnostic(TL100 [info] "a \\"b\\"")'),
]


@pytest.mark.parametrize("make,expected", REPRS)
def test_repr(make, expected):
    assert repr(make()) == expected


def test_every_repr_has_one_shape(every_record):
    for cls, objs in every_record.items():
        for obj in objs:
            text = repr(obj)
            if cls is tolvane.ScanResult:
                assert text == f"ScanResult(applications={len(obj.applications)}, diagnostics={len(obj.diagnostics)})"
            elif cls is not tolvane.Diagnostic:
                first = next(iter(obj.to_dict()))
                assert text.startswith(f"{cls.__name__}({first}=") and text.endswith(")")


SPAN = (1, 1, 1, 2)
# (class, field values, exception): anyone can call the reconstructor
RESTORE_MISUSES = [
    (tolvane.Span, (1, 2, 3), TypeError),
    (tolvane.Span, (1, 2, 3, 4, 5), TypeError),
    (tolvane.Span, (1, 2, 3, -1), OverflowError),
    (tolvane.Span, (1, 2, 3, 2**32), OverflowError),
    (tolvane.Span, (1, 2, 3, True), TypeError),
    (tolvane.Span, (1, 2, 3, 1.0), TypeError),
    (tolvane.VersionPin, ("a", b"b"), TypeError),
    (tolvane.VersionPin, ("a", "\ud800"), UnicodeEncodeError),
    (tolvane.Workspace, ("uv", ".", 1, []), TypeError),
    (tolvane.Workspace, ("uv", ".", True, ("a",)), TypeError),
    (tolvane.Workspace, ("uv", ".", True, ["a", 1]), TypeError),
    (tolvane.SourceRef, ("p", SPAN), TypeError),
    (tolvane.SourceRef, ("p", "span"), TypeError),
    (int, (), TypeError),
    (tolvane.Span, [1, 2, 3, 4], TypeError),
]


@pytest.mark.parametrize("cls,values,exc", RESTORE_MISUSES)
def test_restore_checks_every_value(cls, values, exc):
    with pytest.raises(exc):
        _tolvane._restore(cls, values)


def test_uninitialized_objects_are_refused():
    # CPython refuses object.__new__ itself; PyPy builds an empty instance,
    # which every method must refuse.
    real = _tolvane._restore(tolvane.Span, SPAN)

    def blank():
        return object.__new__(tolvane.Span)

    for call in (lambda: hash(blank()), lambda: blank() == real, lambda: real == blank(), lambda: blank().to_dict(),
                 lambda: pickle.dumps(blank()), lambda: copy.copy(blank()), lambda: repr(blank()),
                 lambda: _tolvane._restore(tolvane.SourceRef, ("p", blank())),
                 lambda: tolvane.Span.to_dict(_tolvane._restore(tolvane.VersionPin, ("a", "b"))),
                 lambda: tolvane.Span.__hash__(_tolvane._restore(tolvane.VersionPin, ("a", "b")))):
        with pytest.raises(TypeError):
            call()
