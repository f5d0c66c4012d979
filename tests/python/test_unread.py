"""A partial result names each file it could not use (TL803), in scan and in
analyze, and the private `_unreadable` argument of analyze."""
import pytest

import tolvane
from _trees import inventory, write_tree

APP = "from fastapi import FastAPI\n\napp = FastAPI()\n"
DECLARED = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'
LFS = "version https://git-lfs.github.com/spec/v1\noid sha256:0\nsize 12\n"
CAP = 2097152


def unread(result):
    return [(d.path, d.message.removeprefix("file content could not be read: "), d.severity)
            for d in result.diagnostics if d.code == "TL803"]


# name -> (main.py bytes, the reason). Every row is a FastAPI project whose
# main.py cannot be used; app.py holds the app the search then finds.
ON_DISK = {
    "not utf-8": (b"x = '\xe9'\n", "not valid UTF-8"),
    "lfs pointer": (LFS.encode(), "a Git LFS pointer, not the file content"),
    "one byte over the cap": (b"#" * (CAP + 1), f"larger than the {CAP}-byte read cap"),
}


@pytest.mark.parametrize("name", sorted(ON_DISK))
def test_scan_names_the_file_it_could_not_use(tmp_path, name):
    content, reason = ON_DISK[name]
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "main.py": content, "app.py": APP})
    result = tolvane.scan(root)
    # main.py is read twice (the conventional file, then a search candidate): one TL803.
    assert unread(result) == [("main.py", reason, "warning")]
    assert result.completeness == "partial"
    assert result.applications[0].entrypoint.as_string == "app:app"


def test_a_file_exactly_at_the_cap_is_read(tmp_path):
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "main.py": APP + "#" * (CAP - len(APP))})
    result = tolvane.scan(root)
    assert unread(result) == [] and result.completeness == "complete"


def test_pyproject_keeps_its_own_diagnostic(tmp_path):
    root = write_tree(tmp_path, {"pyproject.toml": b"[project]\nname = '\xff'\n", "main.py": APP})
    result = tolvane.scan(root)
    assert unread(result) == []
    assert [d.path for d in result.diagnostics if d.code == "TL801"] == ["pyproject.toml"]


def described(files):
    """analyze() arguments for {path: bytes or None}: a size for every file."""
    return [{"path": p, "size": len(c or b"")} for p, c in files.items()], files


@pytest.mark.parametrize(
    "contents, kwargs, reasons",
    [
        ({"main.py": None}, {}, [("main.py", "withheld by the caller")]),
        ({"main.py": APP.encode()}, {"max_file_bytes": 10}, [("main.py", "larger than the 10-byte read cap")]),
        ({}, {"_unreadable": {"main.py": "object missing from the repository"}},
         [("main.py", "unreadable: object missing from the repository")]),
        ({".gitignore": None}, {}, [(".gitignore", "withheld by the caller")]),
        ({}, {"_unreadable": {".gitignore": "object missing from the repository"}},
         [(".gitignore", "unreadable: object missing from the repository")]),
        ({"main.py": b"\xff"}, {}, [("main.py", "not valid UTF-8")]),
    ],
)
def test_analyze_names_the_file_it_could_not_use(contents, kwargs, reasons):
    files = {"pyproject.toml": DECLARED.encode(), "main.py": APP.encode(), ".gitignore": b"dist/\n"}
    listed, _ = described(files)
    supplied = {p: c for p, c in {**files, **contents}.items() if p not in kwargs.get("_unreadable", {})}
    result = tolvane.analyze(listed, supplied, **kwargs)
    assert [(p, r) for p, r, _ in unread(result)] == reasons
    assert (result.status, result.completeness) == ("complete", "partial")


def test_a_listed_size_over_the_cap_is_not_asked_for():
    listed = [{"path": "pyproject.toml", "size": len(DECLARED)}, {"path": "main.py", "size": 11}]
    result = tolvane.analyze(listed, {"pyproject.toml": DECLARED.encode()}, max_file_bytes=10)
    assert [(p, r) for p, r, _ in unread(result)] == [("main.py", "larger than the 10-byte read cap")]
    assert result.status == "complete"


def test_unreadable_files_in_a_tree_match_between_scan_and_analyze(tmp_path):
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "main.py": b"\xe9", "pkg/__init__.py": "",
                                 "pkg/main.py": LFS, "app.py": APP})
    files, contents = inventory(root)
    assert unread(tolvane.analyze(files, contents)) == unread(tolvane.scan(root))


@pytest.mark.parametrize(
    "unreadable, contents, error, message",
    [
        (["main.py"], {}, TypeError, "analyze() argument '_unreadable' must be dict or None, not list"),
        ({"main.py": 1}, {}, TypeError, "analyze() argument '_unreadable' must be a dict of str to str, not int"),
        ({1: "x"}, {}, TypeError, "analyze() argument '_unreadable' must be a dict of str to str, not int"),
        ({"main.py": "gone"}, {"main.py": b"x"}, ValueError, "content path is also marked unreadable: main.py"),
        ({"other.py": "gone"}, {}, ValueError, "content path is not present in the inventory: other.py"),
    ],
)
def test_unreadable_argument_errors(unreadable, contents, error, message):
    with pytest.raises(error) as e:
        tolvane.analyze([{"path": "main.py", "size": 1}], contents, _unreadable=unreadable)
    assert str(e.value) == message
