"""The disk walk as scan() shows it: which entries become diagnostics, which
are left out by ignore rules and exclusions, and that hostile trees (FIFOs,
link loops, very deep chains) neither hang nor crash."""
import os
import socket
import subprocess

import pytest

import tolvane


def write(root, rel, data=b""):
    path = os.path.join(os.fsencode(root), os.fsencode(rel) if isinstance(rel, str) else rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def diags(result, code):
    return [(d.path, d.message) for d in result.diagnostics if d.code == code]


def test_root_that_is_not_a_directory(tmp_path):
    write(tmp_path, "file.txt")
    for root in (tmp_path / "file.txt", tmp_path / "missing"):
        r = tolvane.scan(root)
        assert diags(r, "TL800") == [(str(root), "scan root is unavailable: scan root does not exist or is not a directory")]
        assert r.completeness == "partial"


def test_non_utf8_names_are_reported_unless_ignored(tmp_path):
    write(tmp_path, b"bad\xff.log")
    write(tmp_path, b"deep/x\xfe/a.py")
    r = tolvane.scan(tmp_path)
    assert sorted(diags(r, "TL801")) == [
        ("bad\ufffd.log", "filesystem entry was omitted: path is not valid UTF-8"),
        ("deep/x\ufffd/a.py", "filesystem entry was omitted: path is not valid UTF-8"),
    ]
    assert r.completeness == "partial"
    # Ignored entries are never looked at: by .gitignore, by an extra name,
    # or by the directory exclusions.
    write(tmp_path, ".gitignore", b"deep/\n")
    write(tmp_path, ".scanignore", b"*.log\n")
    r = tolvane.scan(tmp_path, extra_ignore_files=[".scanignore"])
    assert diags(r, "TL801") == []
    assert r.completeness == "complete"
    os.rename(tmp_path / ".scanignore", tmp_path / "node_modules")
    r = tolvane.scan(tmp_path)
    assert diags(r, "TL801") == [("bad\ufffd.log", "filesystem entry was omitted: path is not valid UTF-8")]


@pytest.mark.parametrize("name", ["", ".", "..", "../x", "a/b", "a\0b"])
def test_extra_ignore_files_must_be_plain_names(tmp_path, name):
    with pytest.raises(ValueError) as e:
        tolvane.scan(tmp_path, extra_ignore_files=[".ok", name])
    assert repr(name) in str(e.value)


def test_bad_ignore_lines_and_lfs_pointers(tmp_path):
    write(tmp_path, ".gitignore", b"a.py\n\n[oops\n")
    write(tmp_path, "sub/.gitignore", b"version https://git-lfs.github.com/spec/v1\noid sha256:0\nsize 1\n")
    r = tolvane.scan(tmp_path)
    assert sorted(diags(r, "TL801")) == [
        (".gitignore", "filesystem entry was omitted: .gitignore: invalid ignore rule on line 3: unclosed character class"),
        ("sub/.gitignore", "filesystem entry was omitted: Git LFS pointer does not contain the file content"),
    ]


def test_budget(tmp_path):
    for name in ("a.py", "b.py", "c.py"):
        write(tmp_path, name)
    assert tolvane.scan(tmp_path, max_files=3).completeness == "complete"
    r = tolvane.scan(tmp_path, max_files=2)
    assert [d.code for d in r.diagnostics if d.code.startswith("TL8")] == ["TL802"]
    assert r.completeness == "partial"


def test_special_files_and_link_loops(tmp_path):
    write(tmp_path, "a.py")
    os.mkfifo(tmp_path / "pipe")
    os.mkfifo(tmp_path / "pipe.py")
    sock = socket.socket(socket.AF_UNIX)
    path = str(tmp_path / "sock")
    if len(path) < 100:
        sock.bind(path)
    os.makedirs(tmp_path / "d")
    os.symlink("..", tmp_path / "d" / "up")
    try:
        assert tolvane.scan(tmp_path).completeness == "complete"
        r = tolvane.scan(tmp_path, follow_symlinks=True)
        assert diags(r, "TL801") == [
            ("d/up", "filesystem entry was omitted: directory loop: d/up leads back to one of its parent directories")
        ]
    finally:
        sock.close()


def test_links_leading_out_of_the_tree(tmp_path):
    outside = tmp_path / "outside"
    tree = tmp_path / "tree"
    write(outside, b"bad\xff.py")
    write(tree, "a.py")
    os.symlink(outside, tree / "out")
    # Outside the tree nothing is listed, so the bad name is never seen.
    assert tolvane.scan(tree, follow_symlinks=True).completeness == "complete"
    os.unlink(tree / "out")
    os.rename(outside, tree / "moved")
    os.symlink("moved", tree / "in")
    r = tolvane.scan(tree, follow_symlinks=True)
    # Inside it is walked once, by the first route in name order.
    assert sorted(p for p, _ in diags(r, "TL801")) == ["in/bad\ufffd.py"]


def test_ten_thousand_directories_deep(tmp_path):
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        _ten_thousand_deep(tmp_path, fd)
    finally:
        # shutil.rmtree recurses once per level; rm does not.
        subprocess.run(["rm", "-rf", str(tmp_path / "d")], check=True)


def _ten_thousand_deep(tmp_path, fd):
    try:
        for level in range(10000):
            os.close(os.open("f", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
            if level == 2000:  # 4,006 bytes down: a path a checkout can still write
                os.close(os.open(b"bad\xff", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
            os.mkdir("d", dir_fd=fd)
            nxt = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nxt
    finally:
        os.close(fd)
    r = tolvane.scan(tmp_path)
    # Down to PATH_MAX, where the walk says it stopped: one word for the
    # directory whose entries would pass it (d/.../d of 4,095 bytes).
    assert diags(r, "TL801") == [
        ("d/" * 2000 + "bad\ufffd", "filesystem entry was omitted: path is not valid UTF-8"),
        ("/".join(["d"] * 2048), "filesystem entry was omitted: entries whose paths would be longer than 4095 bytes "
                                 "are left out; no checkout can write them"),
    ]
    assert r.completeness == "partial"
    assert tolvane.scan(tmp_path, max_depth=10).completeness == "complete"


def _bad_rule_deep(root):
    write(root, "sub/.gitignore", b"[oops\n")


def _linked_ignore_file(root):
    write(root, "rules", b"*.py\n")
    os.makedirs(root / "sub")
    os.symlink("../rules", root / "sub" / ".gitignore")


def _loop(root):
    os.makedirs(root / "d")
    os.symlink("..", root / "d" / "up")


def _dangling(root):
    os.symlink("nowhere", root / "x.py")


# Each problem is reported at the entry concerned, relative to the root, so
# that SARIF and GitHub annotations name a path inside the repository.
@pytest.mark.parametrize("make, path", [
    (_bad_rule_deep, "sub/.gitignore"),
    (_linked_ignore_file, "sub/.gitignore"),
    (_loop, "d/up"),
    (_dangling, "x.py"),
])
def test_walk_problems_are_reported_at_the_entry(tmp_path, make, path):
    root = tmp_path / "repo"
    root.mkdir()
    write(root, "a.py")
    make(root)
    r = tolvane.scan(root, follow_symlinks=True)
    assert [p for p, _ in diags(r, "TL801")] == [path]
    assert r.completeness == "partial"
