"""The Python face of a scan: argument checks, result objects, reprs, JSON."""

import json
import pathlib
import sys
import threading
import time

import pytest

import tolvane
from tolvane import _tolvane
from tolvane._tolvane import _ecosystems

# How the error texts list the registry's analysed ecosystems.
EXPECTED = ", ".join(map(repr, _ecosystems[:-1])) + " or " + repr(_ecosystems[-1])


@pytest.fixture()
def empty(tmp_path):
    d = tmp_path / "empty"
    d.mkdir()
    return d


SCAN_ERRORS = [
    # (kwargs, exception, message); rows follow the order the checks run
    (dict(root=1), TypeError, "scan() argument 'root' must be str or os.PathLike, not int"),
    (dict(root=b"/tmp"), TypeError, "scan() argument 'root' must be str or os.PathLike returning str, not bytes"),
    # a NUL would end the path early, scanning another directory
    (dict(root="r\0/x"), ValueError, "scan: embedded null character in path"),
    (dict(root=pathlib.PurePosixPath("r\0")), ValueError, "scan: embedded null character in path"),
    (dict(application_dir=3), TypeError, "scan() argument 'application_dir' must be str or None, not int"),
    (dict(entrypoint=b"x"), TypeError, "scan() argument 'entrypoint' must be str or None, not bytes"),
    (dict(max_files="1"), TypeError, "scan() argument 'max_files' must be int or None, not str"),
    (dict(max_files=-1), OverflowError, "scan() argument 'max_files' must be in range 0..18446744073709551615"),
    (dict(max_files=2**64), OverflowError, "scan() argument 'max_files' must be in range 0..18446744073709551615"),
    (dict(follow_symlinks=None), TypeError, "scan() argument 'follow_symlinks' must be bool, not NoneType"),
    (dict(follow_symlinks=1), TypeError, "scan() argument 'follow_symlinks' must be bool, not int"),
    (dict(extra_ignore_files=".gitignore"), TypeError,
     "scan() argument 'extra_ignore_files' must be a sequence of str, not str"),
    (dict(extra_ignore_files=[1]), TypeError, "scan() argument 'extra_ignore_files' must be a sequence of str, not int"),
    (dict(extra_ignore_files=["../secret"]), ValueError,
     "scan() argument 'extra_ignore_files' must hold plain file names, not '../secret'"),
    (dict(extra_ignore_files=[""]), ValueError,
     "scan() argument 'extra_ignore_files' must hold plain file names, not ''"),
    (dict(extra_ignore_files=["a\0b"]), ValueError,
     "scan() argument 'extra_ignore_files' must hold plain file names, not 'a\\x00b'"),
    (dict(max_depth=True), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(max_depth=-1), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(max_depth=2**64), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(max_depth="1"), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(ecosystems="python"), TypeError, "ecosystems must be an iterable of ecosystem names, not a string"),
    (dict(ecosystems=3), TypeError, "ecosystems must be an iterable of ecosystem names"),
    (dict(ecosystems=["python", 3]), TypeError, "ecosystems must contain only strings"),
    # A stack only recognised (Rust) cannot be selected.
    (dict(ecosystems=["python", "rust"]), ValueError, "unknown ecosystem 'rust'; expected " + EXPECTED),
    (dict(ecosystems=[]), ValueError, "ecosystems must contain at least one of: " + ", ".join(map(repr, _ecosystems))),
    (dict(ecosystems=["node"], entrypoint="main:app"), ValueError, "entrypoint requires the 'python' ecosystem"),
    # order: a bad depth is reported before bad ecosystems, a bad max_files before both
    (dict(max_depth=-1, ecosystems="x"), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(max_files="x", max_depth=-1), TypeError, "scan() argument 'max_files' must be int or None, not str"),
]


@pytest.mark.parametrize("kwargs,exc,message", SCAN_ERRORS)
def test_scan_argument_errors(empty, kwargs, exc, message):
    kwargs = dict(kwargs)
    root = kwargs.pop("root", str(empty))
    with pytest.raises(exc) as info:
        tolvane.scan(root, **kwargs)
    assert str(info.value) == message


def test_scan_accepts_valid_arguments(empty):
    r = tolvane.scan(pathlib.Path(empty), ecosystems=("python",), entrypoint="main:app", max_depth=0,
                     max_files=0, follow_symlinks=True, extra_ignore_files=[".dockerignore"])
    assert r.root == str(empty)
    r = tolvane.scan(root=str(empty), entrypoint="main:app")  # both ecosystems by default
    assert r.status == "complete"


def test_scan_usual_argument_rules(empty):
    with pytest.raises(TypeError):
        tolvane.scan()
    with pytest.raises(TypeError):
        tolvane.scan(str(empty), None)  # everything after root is keyword-only
    with pytest.raises(TypeError):
        tolvane.scan(str(empty), colour=True)


def files(*paths):
    return [{"path": p, "size": 1} for p in paths]


ANALYZE_ERRORS = [
    (dict(inventory_complete=None), TypeError, "analyze() argument 'inventory_complete' must be bool, not NoneType"),
    (dict(hints=[]), TypeError, "analyze() argument 'hints' must be dict or None, not list"),
    (dict(max_files=-5), OverflowError, "analyze() argument 'max_files' must be in range 0..18446744073709551615"),
    (dict(max_file_bytes=None), TypeError, "analyze() argument 'max_file_bytes' must be int, not NoneType"),
    (dict(max_file_bytes=0, files=5), ValueError, "max_file_bytes must be a positive integer"),
    (dict(max_depth=False), ValueError, "max_depth must be a non-negative integer or None"),
    (dict(files=5), TypeError, "'int' object is not iterable"),
    (dict(files=[{"size": 1}]), TypeError, "files[0].path must be a string"),
    (dict(files=[{"path": "a", "size": 1}, {"path": 7, "size": 1}]), TypeError, "files[1].path must be a string"),
    (dict(files=[{"path": "a"}]), TypeError, "files[0].size must be a non-negative integer or None"),
    (dict(files=[{"path": "a", "size": True}]), TypeError, "files[0].size must be a non-negative integer or None"),
    (dict(files=[{"path": "a", "size": -1}]), TypeError, "files[0].size must be a non-negative integer or None"),
    (dict(files=[{"path": "a", "size": 2**64}]), TypeError, "files[0].size must be a non-negative integer or None"),
    (dict(files=[{"path": "a", "size": 1, "is_symlink": 1}]), TypeError, "files[0].is_symlink must be a bool"),
    (dict(hints={"script_patterns": [], "zeta": [], "other": []}), ValueError, "unknown analysis hint: other"),
    (dict(files=files("a.py", "a.py")), ValueError, "duplicate file inventory path: a.py"),
    (dict(files=files("a/../b")), ValueError,
     'file paths must be normalized repository-relative POSIX paths: "a/../b"'),
    (dict(files=files("a.py"), contents={"b.py": b""}), ValueError,
     "content path is not present in the inventory: b.py"),
    (dict(hints={"script_patterns": ["/x"]}), ValueError, "invalid script pattern: /x"),
    (dict(ecosystems=["rust"]), ValueError, "unknown ecosystem 'rust'; expected " + EXPECTED),
    # doubled or trailing "/" and NUL are not normalized either ("a/" would be a second "a")
    *[(dict(files=files(p)), ValueError, 'file paths must be normalized repository-relative POSIX paths: "%s"' % shown)
      for p, shown in [("a//b", "a//b"), ("a/", "a/"), ("a/b/", "a/b/"), ("a\0b", "a\\0b"),
                       ("\0", "\\0")]],
    (dict(contents=[("a.py", b"")]), TypeError, "analyze() argument 'contents' must be a mapping or None, not list"),
    (dict(contents="a.py"), TypeError, "analyze() argument 'contents' must be a mapping or None, not str"),
    # the inventory is checked before the ecosystems
    (dict(files=files("./a"), ecosystems="python"), ValueError,
     'file paths must be normalized repository-relative POSIX paths: "./a"'),
]


LONG = "p" * 18000
# A refusal quotes at most 100 characters of what it refuses, and says how long it was.
CUT = "p" * 100 + "... (18000 bytes)"
LONG_VALUES = [
    (dict(hints={"script_patterns": ["/" + LONG]}), "invalid script pattern: /" + "p" * 99 + "... (18001 bytes)"),
    (dict(hints={"script_patterns": [LONG + "["]}), 'invalid script pattern "%s: pattern is longer than 4096 bytes'
     % ("p" * 100 + '"... (18001 bytes)')),
    (dict(files=files(LONG, LONG)), "duplicate file inventory path: " + CUT),
    (dict(files=files(LONG + "/")), 'file paths must be normalized repository-relative POSIX paths: "%s'
     % ("p" * 100 + '"... (18001 bytes)')),
    (dict(files=files("a.py"), contents={LONG: b""}), "content path is not present in the inventory: " + CUT),
    (dict(ecosystems=[LONG]), "unknown ecosystem '%s'; expected %s" % (CUT, EXPECTED)),
    (dict(hints={LONG: []}), "unknown analysis hint: " + CUT),
    # exactly 100 characters are quoted whole
    (dict(ecosystems=["e" * 100]), "unknown ecosystem '%s'; expected %s" % ("e" * 100, EXPECTED)),
    (dict(hints={"script_patterns": ["/" + "\u00e9" * 99]}), "invalid script pattern: /" + "\u00e9" * 99),
]


@pytest.mark.parametrize("kwargs,message", LONG_VALUES)
def test_refusals_quote_at_most_100_characters(kwargs, message):
    test_analyze_argument_errors(kwargs, ValueError, message)


@pytest.mark.parametrize("kwargs,exc,message", ANALYZE_ERRORS)
def test_analyze_argument_errors(kwargs, exc, message):
    kwargs = dict(kwargs)
    inventory = kwargs.pop("files", files("a.py"))
    contents = kwargs.pop("contents", None)
    with pytest.raises(exc) as info:
        tolvane.analyze(inventory, contents, **kwargs)
    assert str(info.value) == message


def test_analyze_size_none_and_mapping_items():
    class Item:
        def __init__(self, d):
            self.d = d

        def __getitem__(self, k):
            return self.d[k]

    r = tolvane.analyze([Item({"path": "a.py", "size": None})], {"a.py": b"x = 1\n"})
    assert r.status == "complete" and r.completeness == "complete"
    r = tolvane.analyze(files("a.py"), {"a.py": b"x"}, inventory_complete=False)
    assert r.completeness == "partial"


def test_is_symlink_lookup_failure_other_than_keyerror_propagates():
    class Odd(dict):
        def __getitem__(self, k):
            if k == "is_symlink":
                raise RuntimeError("boom")
            return dict.__getitem__(self, k)

    with pytest.raises(RuntimeError, match="boom"):
        tolvane.analyze([Odd(path="a.py", size=1)])


def test_root_fspath_errors_propagate(empty):
    class Raises:
        def __fspath__(self):
            raise LookupError("no path here")

    class ReturnsInt:
        def __fspath__(self):
            return 3

    with pytest.raises(LookupError, match="no path here"):
        tolvane.scan(Raises())
    with pytest.raises(TypeError, match="__fspath__"):
        tolvane.scan(ReturnsInt())


def test_contents_items_errors_propagate():
    class Bad:
        def items(self):
            raise LookupError("no items")

    with pytest.raises(LookupError):
        tolvane.analyze(files("a.py"), Bad())


def test_scan_result_of_empty_directory_is_the_canonical_document(empty):
    r = tolvane.scan(str(empty))
    expected = ('{"schema_version":4,"root":%s,"upload_root":".","scan_origin":".","status":"complete",'
                '"completeness":"complete","file_requests":[],"workspace":null,"applications":[],'
                '"diagnostics":[{"code":"TL100","severity":"info","message":"no recognizable application '
                'manifest found in scan root","path":null,"span":null}]}') % json.dumps(str(empty))
    assert r.to_json() == expected
    assert repr(r) == "ScanResult(applications=0, diagnostics=1)"
    assert repr(r.diagnostics[0]) == ('Diagnostic(TL100 [info] "no recognizable application manifest found '
                                      'in scan root")')


def test_missing_root(tmp_path):
    r = tolvane.scan(str(tmp_path / "nope"))
    assert [(d.code, d.path, d.message) for d in r.diagnostics] == [
        ("TL100", None, "no recognizable application manifest found in scan root"),
        ("TL800", str(tmp_path / "nope"), "scan root is unavailable: scan root does not exist or is not a directory"),
    ]
    assert r.completeness == "partial" and r.status == "complete"


def test_escapes_in_repr_and_json(tmp_path):
    (tmp_path / "a.txt").write_text("x")
    weird = 'q"\\\n\t\r\x01é\u0301\u200b'
    r = tolvane.scan(str(tmp_path), application_dir=weird)
    (d,) = [x for x in r.diagnostics if x.code == "TL500"]
    assert d.message == "application_dir `%s` does not exist" % weird
    assert repr(d) == ('Diagnostic(TL500 [error] "application_dir `q\\"\\\\\\n\\t\\r\\u{1}é\\u{301}\\u{200b}` '
                       'does not exist")')
    text = r.to_json()
    assert [x["message"] for x in json.loads(text)["diagnostics"] if x["code"] == "TL500"] == [d.message]
    assert '\\u0001' in text and "é" in text and '\\n' in text and "\u200b" in text
    assert "\\u007f" not in tolvane.scan(str(tmp_path), application_dir="\x7f").to_json()
    # Python's json module, compact and unescaped, writes the same bytes
    doc = json.loads(text)
    assert json.dumps(doc, ensure_ascii=False, separators=(",", ":")) == text


def test_repr_with_path(tmp_path):
    r = tolvane.scan(str(tmp_path / "missing"))
    tl800 = [d for d in r.diagnostics if d.code == "TL800"][0]
    assert repr(tl800).endswith('not a directory" at %s)' % (tmp_path / "missing"))


def test_attributes_are_fresh_copies_and_read_only(empty):
    r = tolvane.scan(str(empty))
    assert r.diagnostics is not r.diagnostics
    lst = r.diagnostics
    lst.append("junk")
    lst[0] = None
    assert len(r.diagnostics) == 1 and r.diagnostics[0].code == "TL100"
    d = r.diagnostics[0]
    for obj, name in [(r, "root"), (r, "diagnostics"), (d, "message"), (d, "span")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, "x")
        with pytest.raises(AttributeError):
            delattr(obj, name)
    for cls in (tolvane.ScanResult, tolvane.Diagnostic, tolvane.Span, tolvane.Application):
        with pytest.raises(TypeError):
            cls()


def test_attribute_order_matches_json_keys(empty):
    r = tolvane.scan(str(empty))
    doc = json.loads(r.to_json())
    names = [n for n, v in vars(tolvane.ScanResult).items()
             if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]
    assert names == list(doc)
    dnames = [n for n, v in vars(tolvane.Diagnostic).items()
              if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]
    assert dnames == list(doc["diagnostics"][0])


def test_module_members_in_order():
    members = [k for k in vars(_tolvane) if not k.startswith("__")]
    assert members == ["scan", "analyze", "_glob_match", "_listing_session", "_session_discovery_reads",
                       "_session_blobs", "_session_supply", "_restore",
                       "FileRequest", "ScanResult", "Workspace",
                       "Application", "Technology", "BuildScript", "Entrypoint", "EnvVar", "DependencySet",
                       "DeclaredDep", "ManifestRef", "SourceRef", "PythonInfo", "NodeInfo", "Runtime", "VersionPin",
                       "Diagnostic", "Evidence", "Span", "_diagnostic_codes", "_ecosystems"]
    if sys.implementation.name == "pypy":
        return  # PyPy 7.3 drops the documentation of methods of extension classes
    assert _tolvane.ScanResult.to_json.__text_signature__ == "($self)"
    assert _tolvane.ScanResult.to_json.__doc__ == "Canonical JSON: UTF-8, struct-declaration key order, compact."


def test_to_json_on_another_class_is_a_type_error(empty):
    d = tolvane.scan(str(empty)).diagnostics[0]
    with pytest.raises(TypeError):
        tolvane.ScanResult.to_json(d)
    with pytest.raises(TypeError):
        tolvane.ScanResult.__repr__(d)


MISUSES = [
    # Each would reach a record of the wrong type, or none, if the binding
    # trusted the object it is handed (PyPy does not check these for us).
    ("repr of another class", lambda r, d: tolvane.ScanResult.__repr__(d), TypeError),
    ("repr of a non-record", lambda r, d: tolvane.Diagnostic.__repr__(5), TypeError),
    ("getter on another class", lambda r, d: tolvane.Span.start_line.__get__(d), TypeError),
    ("object.__new__ then read", lambda r, d: object.__new__(tolvane.Span).start_line, TypeError),
    ("object.__new__ then repr", lambda r, d: repr(object.__new__(tolvane.Diagnostic)), TypeError),
    ("object.__new__ then to_json", lambda r, d: object.__new__(tolvane.ScanResult).to_json(), TypeError),
    ("__new__ of the class", lambda r, d: tolvane.Span.__new__(tolvane.Span), TypeError),
    ("__class__ reassigned", lambda r, d: setattr(r, "__class__", tolvane.Diagnostic), (TypeError, AttributeError)),
    ("new attribute", lambda r, d: setattr(d, "extra", 1), AttributeError),
    ("method replaced", lambda r, d: setattr(r, "to_json", None), AttributeError),
]


@pytest.mark.parametrize("name,misuse,exc", MISUSES, ids=[m[0] for m in MISUSES])
def test_misuse_of_the_classes_raises(empty, name, misuse, exc):
    r = tolvane.scan(str(empty))
    d = r.diagnostics[0]
    with pytest.raises(exc):
        misuse(r, d)
    # the objects are untouched
    assert type(r) is tolvane.ScanResult and repr(r) == "ScanResult(applications=0, diagnostics=1)"
    assert d.code == "TL100" and not hasattr(d, "extra")


def make_tree(root, n_dirs=200, per_dir=100):
    for i in range(n_dirs):
        d = root / ("d%03d" % i)
        d.mkdir(parents=True, exist_ok=True)
        for j in range(per_dir):
            (d / ("f%03d.txt" % j)).write_bytes(b"")


def test_scan_releases_the_interpreter_lock(tmp_path):
    tree = tmp_path / "tree"
    make_tree(tree)
    # While a scan holds the lock no other Python code runs, so no tick of the
    # main thread could fall strictly inside the scan's interval.
    done = threading.Event()
    intervals = []
    results = []

    def worker():
        for _ in range(5):
            t0 = time.perf_counter()
            results.append(tolvane.scan(str(tree)).to_json())
            intervals.append((t0, time.perf_counter()))
        done.set()

    ticks = []
    t = threading.Thread(target=worker)
    t.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.0005)
    t.join()
    assert len(set(results)) == 1
    inside = [x for x in ticks if any(a < x < b for a, b in intervals)]
    assert inside


def test_concurrent_scans_match_sequential(tmp_path):
    trees = []
    for k in range(3):
        tr = tmp_path / ("t%d" % k)
        make_tree(tr, n_dirs=20 + k, per_dir=10)
        trees.append(tr)
    expected = {str(tr): tolvane.scan(str(tr)).to_json() for tr in trees}
    out = []
    barrier = threading.Barrier(6)

    def worker(tr):
        barrier.wait()
        out.append((str(tr), tolvane.scan(str(tr)).to_json()))

    threads = [threading.Thread(target=worker, args=(trees[i % 3],)) for i in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(out) == 6
    for root, text in out:
        assert text == expected[root]
