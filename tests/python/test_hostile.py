"""Hostile repositories: each scan finishes in bounded time, without a crash,
with the diagnostics the repository calls for. Every scan runs in a child
interpreter (_hostile.run_child), so a crash or a hang fails its own test."""

import os
import shutil
import socket
import subprocess

import pytest

from _hostile import analyze_child, app_dirs, findings, make_chain, remove_chain, scan_and_analyze, scan_child
from _trees import write_tree

# A directory holding this is a Python application: it marks where the walk went.
PROJECT = {"requirements.txt": b"flask\n"}


def diagnostics_with(doc, code):
    return [d for d in doc["diagnostics"] if d["code"] == code]


@pytest.fixture()
def chain_root(tmp_path):
    root = tmp_path / "repo"
    root.mkdir()
    yield root
    remove_chain(str(root), "d")


def test_directory_chain_10000_deep(chain_root):
    write_tree(chain_root, PROJECT)
    make_chain(str(chain_root), 10_000, "d", dict(PROJECT, **{"x.py": b""}))

    doc = scan_child(chain_root)
    assert "." in app_dirs(doc)
    # The walk goes down to where paths pass PATH_MAX, which no checkout
    # writes, and names the directory where it stopped.
    assert [(d["path"], d["message"]) for d in diagnostics_with(doc, "TL801")] == [
        ("/".join(["d"] * 2048), "filesystem entry was omitted: entries whose paths would be longer than 4095 bytes "
                                 "are left out; no checkout can write them")]
    assert doc["completeness"] == "partial"

    shallow = scan_child(chain_root, max_depth=3)
    assert app_dirs(shallow) == ["."]
    assert shallow["completeness"] == "complete"


def test_inventory_path_10000_components_deep():
    deep = "/".join(["d"] * 10_000)
    doc = analyze_child({"requirements.txt": b"flask\n", deep + "/requirements.txt": b"flask\n"})
    assert app_dirs(doc) == sorted([".", deep])
    assert doc["status"] == "complete" and doc["completeness"] == "complete"


def make_links(root):
    write_tree(root, PROJECT)
    write_tree(root / "a" / "pkg", PROJECT)
    os.symlink("../..", root / "a" / "up")  # back to the root: a cycle
    os.symlink("self", root / "self")
    os.symlink("l2", root / "l1")
    os.symlink("l1", root / "l2")


def test_symlink_loops(tmp_path):
    root = tmp_path / "repo"
    root.mkdir()
    make_links(root)

    followed = scan_child(root, follow_symlinks=True)
    # The cycle is not entered: nothing is seen twice.
    assert app_dirs(followed) == sorted([".", "a/pkg"])
    assert diagnostics_with(followed, "TL801"), followed["diagnostics"]
    assert followed["completeness"] == "partial"

    plain = scan_child(root)
    assert app_dirs(plain) == sorted([".", "a/pkg"])
    assert plain["completeness"] == "complete" and not diagnostics_with(plain, "TL801")


def test_fifo_and_socket_are_passed_over(tmp_path):
    root = tmp_path / "repo"
    (root / "fifo_pkg").mkdir(parents=True)
    (root / "sock").mkdir()
    # With its app, so that only the passed-over entries give diagnostics.
    write_tree(root, dict(PROJECT, **{"app.py": b"from flask import Flask\napp = Flask(__name__)\n"}))
    # Names that the scan reads: opening any of these FIFOs would block.
    os.mkfifo(root / "fifo_pkg" / "package.json")
    os.mkfifo(root / "fifo_pkg" / ".gitignore")
    os.mkfifo(root / "fifo_pkg" / "requirements.txt")
    os.mkfifo(root / ".gitignore")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.bind(str(root / "sock" / "pyproject.toml"))
    except OSError as e:  # a socket path longer than sun_path allows
        pytest.skip("cannot bind a socket here: %s" % e)
    try:
        doc = scan_child(root)
    finally:
        server.close()
    assert app_dirs(doc) == ["."]
    # Not listed and never opened; an ignore file that is a FIFO is reported.
    assert all(d["code"] == "TL801" and ".gitignore" in d["message"] for d in doc["diagnostics"]), doc["diagnostics"]


def unreadable_prefix():
    """A command that runs a child unable to bypass file permissions, or
    None. Tests usually run as root, whom chmod does not stop; without the
    capabilities that override permissions, root is refused like anyone."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    prefix = (setpriv, "--bounding-set", "-dac_override,-dac_read_search", "--")
    probe = subprocess.run([*prefix, "true"], capture_output=True)
    return prefix if probe.returncode == 0 else None


def test_unreadable_directory(tmp_path):
    prefix = unreadable_prefix()
    if prefix is None:
        pytest.skip("running as root without setpriv: permissions cannot be enforced")
    root = tmp_path / "repo"
    (root / "locked").mkdir(parents=True)
    write_tree(root, PROJECT)
    write_tree(root / "locked", PROJECT)
    os.chmod(root / "locked", 0)
    try:
        doc = scan_child(root, prefix=prefix)
    finally:
        os.chmod(root / "locked", 0o755)
    assert app_dirs(doc) == ["."]
    issues = diagnostics_with(doc, "TL801")
    assert issues, doc["diagnostics"]
    assert doc["completeness"] == "partial"


CAP = 2_097_152


def single_line_module(size):
    head = b"from fastapi import FastAPI; app = FastAPI(); x = ["
    tail = b"]"
    body = b"1," * ((size - len(head) - len(tail)) // 2)
    text = head + body + tail
    return text + b" " * (size - len(text))


@pytest.mark.parametrize("size,readable", [(CAP, True), (CAP + 1, False)])
def test_single_line_python_file_at_the_read_cap(tmp_path, size, readable):
    tree = {"requirements.txt": b"fastapi\n", "main.py": single_line_module(size)}
    assert len(tree["main.py"]) == size
    disk, inventory = scan_and_analyze(tmp_path / "repo", tree)
    assert findings(disk) == findings(inventory)
    entrypoints = [a["entrypoint"] for a in disk["applications"] if a["entrypoint"]]
    if readable:
        assert [(e["module"], e["attribute"]) for e in entrypoints] == [("main", "app")]
        assert not diagnostics_with(disk, "TL200")
    else:
        assert not any(e["module"] == "main" for e in entrypoints)
        assert disk["completeness"] == "partial"


def test_a_million_nested_brackets(tmp_path):
    depth = 1_000_000
    source = b"from fastapi import FastAPI\napp = FastAPI()\nx = " + b"[" * depth + b"]" * depth + b"\n"
    with pytest.raises((SyntaxError, RecursionError, MemoryError)):
        compile(source, "main.py", "exec")  # CPython refuses such nesting too
    tree = {"requirements.txt": b"fastapi\n", "main.py": source}
    disk, inventory = scan_and_analyze(tmp_path / "repo", tree)
    assert findings(disk) == findings(inventory)
    entrypoints = [a["entrypoint"] for a in disk["applications"] if a["entrypoint"]]
    assert [(e["module"], e["attribute"]) for e in entrypoints] == [("main", "app")]
    assert [d["path"] for d in diagnostics_with(disk, "TL200")][:1] == ["main.py"]


def noise_rules(n):
    shapes = ["noise%d/", "*.tmp%d", "/build%d", "docs%d/**/*.md", "!never%d", "a/**/b%d", "[xyz]%d?.log"]
    return [shapes[i % len(shapes)] % i for i in range(n)]


def test_gitignore_of_100000_rules(tmp_path):
    rules = noise_rules(99_995) + ["apps/ignored*/", "!apps/ignored-keep/", "/build3", "*.tmp7", "!noise0/"]
    tree = {".gitignore": ("\n".join(rules) + "\n").encode()}
    for name in ["a", "ignored1", "ignored-keep", "noise0", "build3"]:
        tree["apps/%s/requirements.txt" % name] = b"flask\n"
    tree["build3/requirements.txt"] = b"flask\n"
    disk, inventory = scan_and_analyze(tmp_path / "repo", tree)
    assert findings(disk) == findings(inventory)

    # git decides which projects remain.
    root = tmp_path / "repo"
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--others", "--exclude-standard"], check=True,
                            capture_output=True, text=True).stdout.split()
    expected = sorted(p.rsplit("/", 1)[0] for p in listed if p.endswith("/requirements.txt"))
    assert app_dirs(disk) == expected
    assert "apps/ignored1" not in expected and "build3" not in expected  # the rules did bite


def test_pnpm_brace_bomb(tmp_path):
    bomb = "{a,b}" * 40 + "/*"  # 2**40 alternatives
    tree = {
        "package.json": b'{"name": "root", "private": true}',
        "pnpm-workspace.yaml": ("packages:\n  - 'apps/*'\n  - '%s'\n" % bomb).encode(),
        "apps/web/package.json": b'{"name": "web", "dependencies": {"vite": "5.0.0"}}',
    }
    disk, inventory = scan_and_analyze(tmp_path / "repo", tree)
    assert findings(disk) == findings(inventory)
    bombs = [d for d in diagnostics_with(disk, "TL203") if "too many brace alternatives" in d["message"]]
    assert [d["path"] for d in bombs] == ["pnpm-workspace.yaml"]


DEEP = 100_000
DEEP_PACKAGES = [
    # (package.json text, name of the application or None, TL203 expected)
    (b'{"name": "deep", "dependencies": {"next": "14.2.0"}, "config": ' + b'{"a": ' * DEEP + b"1" + b"}" * DEEP
     + b"}", "deep", False),
    # a broken section is reported and the rest of the manifest still counts
    (b'{"name": "deep", "devDependencies": {"next": "14.2.0"}, "dependencies": ' + b'{"a": ' * DEEP + b"1"
     + b"}" * DEEP + b"}", "deep", True),
    (b"[" * DEEP + b"]" * DEEP, None, True),
    (b'{"name": "deep", "dependencies": {"next": "14.2.0"}, "x": ' + b"[" * DEEP, None, True),
]


@pytest.mark.parametrize("text,name,tl203", DEEP_PACKAGES, ids=["unread-key", "dependencies", "array", "unclosed"])
def test_package_json_nested_100000_deep(tmp_path, text, name, tl203):
    disk, inventory = scan_and_analyze(tmp_path / "repo", {"package.json": text})
    assert findings(disk) == findings(inventory)
    assert bool(diagnostics_with(disk, "TL203")) == tl203, disk["diagnostics"]
    assert [a["name"] for a in disk["applications"]] == ([name] if name else [])
