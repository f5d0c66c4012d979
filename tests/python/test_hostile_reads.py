"""Hostile repositories that try to make the scan read outside its root: links
under manifest names at the root and above it, a device named like a
manifest, a link below a path longer than one system call takes, and a
directory swapped for a link while scans run. Whatever is outside carries the
marker "secretmarker", which must never reach a result."""

import ctypes
import errno
import json
import os
import subprocess
import sys

import pytest

import tolvane
from _hostile import app_dirs, scan_child
from _trees import write_tree

MARKER = "secretmarker"

# What each manifest says when it declares a workspace holding "repo", the
# directory scanned; the marker names the package.
DECLARES = {
    "pyproject.toml": b'[project]\nname = "secretmarker"\n[tool.uv.workspace]\nmembers = ["repo"]\n',
    "package.json": b'{"name": "secretmarker", "workspaces": ["repo"]}',
    "pnpm-workspace.yaml": b"# secretmarker\npackages:\n  - repo\n",
    "go.work": b"// secretmarker\ngo 1.22\n\nuse ./repo\n",
}
# The plain manifest the root needs to be a member of each kind of workspace.
MEMBER = {
    "pyproject.toml": ("pyproject.toml", b'[project]\nname = "member"\n'),
    "package.json": ("package.json", b'{"name": "member"}'),
    "pnpm-workspace.yaml": ("package.json", b'{"name": "member"}'),
    "go.work": ("go.mod", b"module example.com/member\n"),
}
# At the root, a manifest that declares a workspace keeps the scan at the
# root; an ancestor workspace of the other ecosystem would otherwise claim it.
OTHER_ANCESTOR = {
    "pyproject.toml": ({"package.json": b'{"workspaces": ["repo"]}'}, {"package.json": b'{"name": "member"}'}),
    "package.json": ({"pyproject.toml": DECLARES["pyproject.toml"].replace(b"secretmarker", b"top")},
                     {"pyproject.toml": b'[project]\nname = "member"\n'}),
    "pnpm-workspace.yaml": ({"pyproject.toml": DECLARES["pyproject.toml"].replace(b"secretmarker", b"top")},
                            {"pyproject.toml": b'[project]\nname = "member"\n'}),
    "go.work": ({"pyproject.toml": DECLARES["pyproject.toml"].replace(b"secretmarker", b"top")},
                {"pyproject.toml": b'[project]\nname = "member"\n'}),
}


def place(path, how, content, elsewhere):
    if how == "file":
        path.write_bytes(content)
    else:
        target = elsewhere / path.name
        target.write_bytes(content)
        os.symlink(target if how == "absolute link" else os.path.relpath(target, path.parent), path)


# (manifest name, where, how, what must hold). A "file" row is the control:
# it shows the manifest would have been read and what reading it changes.
CASES = [(name, where, how) for name in DECLARES for where in ("root", "above")
         for how in ("file", "absolute link", "relative link")]


@pytest.mark.parametrize("follow", [False, True], ids=["links-off", "links-on"])
@pytest.mark.parametrize("name,where,how", CASES)
def test_manifest_links_lead_nowhere_outside(tmp_path, name, where, how, follow):
    top = tmp_path / "top"
    root = top / "repo"
    elsewhere = tmp_path / "elsewhere"
    root.mkdir(parents=True)
    elsewhere.mkdir()
    if where == "above":
        member_name, member_text = MEMBER[name]
        write_tree(root, {member_name: member_text})
        place(top / name, how, DECLARES[name], elsewhere)
        # Read, the ancestor would claim the root: the scan moves up.
        expected_upload = ".." if how == "file" else "."
    else:
        ancestor, member = OTHER_ANCESTOR[name]
        write_tree(top, ancestor)
        write_tree(root, member)
        place(root / name, how, DECLARES[name], elsewhere)
        # Read, the root's own workspace keeps the scan at the root.
        expected_upload = "." if how == "file" else ".."
    doc = scan_child(root, follow_symlinks=follow)
    assert doc["upload_root"] == expected_upload, doc
    if how != "file":
        assert MARKER not in json.dumps(doc)


def test_device_named_like_a_manifest(tmp_path):
    top = tmp_path / "top"
    root = top / "repo"
    root.mkdir(parents=True)
    try:
        for d in (root, top):
            os.mknod(d / "package.json", 0o644 | 0o020000, os.makedev(1, 3))  # /dev/null's numbers
    except PermissionError:
        pytest.skip("making a device node needs privilege")
    write_tree(root, {"requirements.txt": b"flask\n"})
    for follow in (False, True):
        doc = scan_child(root, follow_symlinks=follow)
        assert app_dirs(doc) == ["."] and doc["upload_root"] == "."
        assert all(d["path"] != "package.json" for d in doc["diagnostics"])


def test_link_below_a_path_longer_than_one_call_takes(tmp_path):
    root = tmp_path / "repo"
    elsewhere = tmp_path / "elsewhere"
    root.mkdir()
    write_tree(elsewhere, {"requirements.txt": b"flask\nsecretmarker==1.0\n"})
    write_tree(root, {"requirements.txt": b"flask\n"})
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(25):  # 25 x 201 bytes: past PATH_MAX
            os.mkdir("d" * 200, dir_fd=fd)
            nxt = os.open("d" * 200, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        os.symlink(str(elsewhere), "absolute", dir_fd=fd)
        os.symlink("../" * 26 + "elsewhere", "relative", dir_fd=fd)
    finally:
        os.close(fd)
    doc = scan_child(root, follow_symlinks=True)
    assert app_dirs(doc) == ["."]
    assert MARKER not in json.dumps(doc)


def exchange(a, b):
    """renameat2(RENAME_EXCHANGE): swaps two names in one step."""
    libc = ctypes.CDLL(None, use_errno=True)
    if not hasattr(libc, "renameat2"):
        return errno.ENOSYS
    at_fdcwd, rename_exchange = -100, 2
    rc = libc.renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange)
    return 0 if rc == 0 else ctypes.get_errno()


SWAPPER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(p) for p in sys.argv[1:3])
sys.stdout.write("ready\n"); sys.stdout.flush()
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


def test_directory_swapped_for_a_link_while_scanning(tmp_path):
    root = tmp_path / "repo"
    elsewhere = tmp_path / "elsewhere"
    write_tree(root / "app", {"requirements.txt": b"flask\n"})
    write_tree(elsewhere, {"requirements.txt": b"flask\nsecretmarker==1.0\n"})
    os.symlink(str(elsewhere), root / "swap")
    # Files walked after "app" and before any read: time for a swap to land.
    write_tree(root / "filler", {"f%d.txt" % i: b"" for i in range(2000)})
    err = exchange(root / "app", root / "swap")
    if err:
        pytest.skip("renameat2(RENAME_EXCHANGE) unavailable: %s" % os.strerror(err))
    # Swapping in another process, so that the swaps never wait for a scan.
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(root / "app"), str(root / "swap")],
                               stdout=subprocess.PIPE, text=True)
    seen = set()
    try:
        assert swapper.stdout.readline() == "ready\n"
        for i in range(300):
            doc = json.loads(tolvane.scan(str(root), follow_symlinks=bool(i % 2)).to_json())
            text = json.dumps(doc)
            assert MARKER not in text, (i, text)
            seen.update(app_dirs(doc))
    finally:
        swapper.kill()
        swapper.wait()
    # Both names were seen as the directory: the swaps did race the scans.
    assert seen == {"app", "swap"}
