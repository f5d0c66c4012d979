"""Workspaces: the climb from a member to its workspace root, and the workspace at the root."""

import json
import os
import subprocess
import sys

import pytest

import tolvane


def make_tree(base, files):
    """Writes {relative path: text} under base; a value of None makes a directory."""
    for rel, text in files.items():
        p = base / rel
        if text is None:
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
    return base


def package_json(**fields):
    return json.dumps({"name": "x", **fields})


NODE_WS = {
    "package.json": package_json(workspaces=["packages/*", "!packages/internal"]),
    "packages/web/package.json": package_json(),
    "packages/web/src/main.js": "",
    "packages/internal/package.json": package_json(),
    "packages/docs/README.md": "",
}

PNPM_WS = {
    "package.json": package_json(),
    "pnpm-workspace.yaml": "packages:\n  - 'apps/*'\n",
    "apps/site/package.json": package_json(),
}

UPWARD = [
    # (tree, scanned directory, ecosystems, expected (upload_root, scan_origin))
    (NODE_WS, "packages/web", None, ("../..", "packages/web")),
    (NODE_WS, "packages/web/src", None, ("../../..", "packages/web/src")),
    (NODE_WS, "packages/internal", None, (".", ".")),
    (NODE_WS, "packages/docs", None, (".", ".")),
    (NODE_WS, ".", None, (".", ".")),
    (NODE_WS, "packages/web", ["python"], (".", ".")),
    (PNPM_WS, "apps/site", ["node"], ("../..", "apps/site")),
    # The nearest declaring ancestor decides, even when it does not claim the root.
    ({**NODE_WS, "packages/package.json": package_json(workspaces=["other/*"])}, "packages/web", None, (".", ".")),
    # A root that declares its own workspace is scanned as it is.
    ({**NODE_WS, "packages/web/package.json": package_json(workspaces=[])}, "packages/web", None, (".", ".")),
]


@pytest.mark.parametrize("files,scanned,ecosystems,expected", UPWARD)
def test_upward_discovery(tmp_path, files, scanned, ecosystems, expected):
    ws = make_tree(tmp_path / "ws", files)
    root = str(ws / scanned)
    result = tolvane.scan(root, ecosystems=ecosystems)
    assert (result.upload_root, result.scan_origin) == expected
    assert result.root == root


def scan_in_subprocess(cwd, root):
    code = (
        "import json, sys, tolvane\n"
        "r = tolvane.scan(sys.argv[1])\n"
        "print(json.dumps([r.root, r.upload_root, r.scan_origin]))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, root], cwd=cwd, check=True, capture_output=True, text=True,
                         timeout=120)
    return tuple(json.loads(out.stdout))


RELATIVE = [
    # (cwd below the workspace, relative root, expected (upload_root, scan_origin))
    ("", "packages/web", ("../..", "packages/web")),
    ("", "./packages//web/", ("../..", "packages/web")),
    ("", "packages/web/src", ("../../..", "packages/web/src")),
    ("packages", "web/src", (".", ".")),
    ("packages", "web", (".", ".")),
    ("packages/web", ".", (".", ".")),
    ("packages/web", "src", (".", ".")),
    ("packages/docs", "../web", (".", ".")),
    ("packages/docs", "../../packages/web", ("../..", "packages/web")),
]


@pytest.mark.parametrize("cwd,root,expected", RELATIVE)
def test_relative_roots_never_climb_above_the_working_directory(tmp_path, cwd, root, expected):
    ws = make_tree(tmp_path / "ws", NODE_WS)
    assert scan_in_subprocess(ws / cwd, root) == (root, *expected)


@pytest.mark.parametrize("depth,found", [(16, True), (17, False)])
def test_workspace_sixteen_levels_up_is_the_farthest_found(tmp_path, depth, found):
    ws = tmp_path / "ws"
    member = "/".join(f"d{i}" for i in range(depth))
    make_tree(ws, {"package.json": package_json(workspaces=["**"]), f"{member}/package.json": package_json()})
    result = tolvane.scan(str(ws / member))
    expected = ("/".join([".."] * depth), member) if found else (".", ".")
    assert (result.upload_root, result.scan_origin) == expected


def test_manifests_above_the_root_that_are_fifos_declare_nothing(tmp_path):
    ws = make_tree(tmp_path / "ws", {k: v for k, v in PNPM_WS.items() if k != "package.json"})
    os.mkfifo(ws / "package.json")
    os.mkfifo(ws / "apps" / "pnpm-workspace.yaml")
    os.mkfifo(ws / "apps" / "package.json")
    # A blocking open would never return; the subprocess bounds the damage.
    assert scan_in_subprocess(ws, "apps/site") == ("apps/site", "../..", "apps/site")
