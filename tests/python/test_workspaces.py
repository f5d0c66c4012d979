"""Workspaces: the climb from a member to its workspace root, and the workspace at the root."""

import json
import os
import subprocess
import sys

import pytest

import tolvane
from _trees import converse_tree, write_tree


def package_json(**fields):
    return json.dumps({"name": "x", **fields})


NODE_WS = {
    "package.json": package_json(workspaces=["packages/*", "!packages/internal"]),
    "packages/web/package.json": package_json(dependencies={"next": "14.2.0"}, scripts={"build": "next build"}),
    "packages/web/src/main.js": "",
    "packages/internal/package.json": package_json(),
    "packages/docs/README.md": "",
}

PNPM_WS = {
    "package.json": package_json(),
    "pnpm-workspace.yaml": "packages:\n  - 'apps/*'\n",
    "apps/site/package.json": package_json(),
}

UV_WS = {
    "pyproject.toml": '[tool.uv.workspace]\nmembers = ["packages/*"]\nexclude = ["packages/old"]\n',
    "packages/api/pyproject.toml": '[project]\nname = "api"\ndependencies = ["fastapi"]\n',
    "packages/api/src/api/__init__.py": "",
    "packages/api/src/api/main.py": "from fastapi import FastAPI\napp = FastAPI()\n",
    "packages/worker/pyproject.toml": '[project]\nname = "worker"\ndependencies = ["flask"]\n',
    "packages/worker/app.py": "from flask import Flask\napp = Flask(__name__)\n",
    "packages/old/pyproject.toml": '[project]\nname = "old"\n',
    "packages/old/src/old.py": "",
    "tools/scripts/run.py": "",
}

UPWARD = [
    (UV_WS, "packages/api", None, ("../..", "packages/api")),
    (UV_WS, "packages/api/src", None, ("../../..", "packages/api/src")),
    (UV_WS, "packages/api/src/api", ["python"], ("../../../..", "packages/api/src/api")),
    (UV_WS, "packages/old", None, (".", ".")),
    (UV_WS, "packages/old/src", None, (".", ".")),
    (UV_WS, "tools/scripts", None, (".", ".")),
    (UV_WS, "packages/api", ["node"], (".", ".")),
    # uv matches members case-sensitively.
    ({**UV_WS, "pyproject.toml": '[tool.uv.workspace]\nmembers = ["Packages/*"]\n'}, "packages/api", None, (".", ".")),
    # A manifest that does not parse declares nothing; the climb goes on.
    ({**UV_WS, "packages/pyproject.toml": "[tool.uv.workspace\n"}, "packages/api", None, ("../..", "packages/api")),
    ({**UV_WS, "packages/pyproject.toml": "[tool.uv.workspace]\nmembers = 1\n"}, "packages/api", None,
     ("../..", "packages/api")),
    # A member that declares its own workspace is scanned as it is.
    ({**UV_WS, "packages/api/pyproject.toml": "[tool.uv.workspace]\n"}, "packages/api/src", None, (".", ".")),
    # One ancestor declaring both kinds: either kind of membership is enough.
    ({**UV_WS, **NODE_WS, "package.json": package_json(workspaces=["tools/*"]),
      "tools/scripts/package.json": package_json()}, "tools/scripts", None, ("../..", "tools/scripts")),
    ({**UV_WS, **NODE_WS, "package.json": package_json(workspaces=["tools/*"])}, "packages/api/src", None,
     ("../../..", "packages/api/src")),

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
    ws = write_tree(tmp_path / "ws", files)
    root = str(ws / scanned)
    result = tolvane.scan(root, ecosystems=ecosystems)
    assert (result.upload_root, result.scan_origin) == expected
    assert result.root == root


def scan_json_in_subprocess(cwd, root):
    """The result document of scanning a relative root from cwd."""
    code = "import sys, tolvane; print(tolvane.scan(sys.argv[1]).to_json())"
    out = subprocess.run([sys.executable, "-c", code, root], cwd=cwd, check=True, capture_output=True, text=True,
                         timeout=120)
    return json.loads(out.stdout)


def scan_in_subprocess(cwd, root):
    doc = scan_json_in_subprocess(cwd, root)
    return doc["root"], doc["upload_root"], doc["scan_origin"]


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
    ws = write_tree(tmp_path / "ws", NODE_WS)
    assert scan_in_subprocess(ws / cwd, root) == (root, *expected)


@pytest.mark.parametrize("depth,found", [(16, True), (17, False)])
def test_workspace_sixteen_levels_up_is_the_farthest_found(tmp_path, depth, found):
    ws = tmp_path / "ws"
    member = "/".join(f"d{i}" for i in range(depth))
    write_tree(ws, {"package.json": package_json(workspaces=["**"]), f"{member}/package.json": package_json()})
    result = tolvane.scan(str(ws / member))
    expected = ("/".join([".."] * depth), member) if found else (".", ".")
    assert (result.upload_root, result.scan_origin) == expected


def test_manifests_above_the_root_that_are_fifos_declare_nothing(tmp_path):
    ws = write_tree(tmp_path / "ws", {k: v for k, v in PNPM_WS.items() if k != "package.json"})
    os.mkfifo(ws / "package.json")
    os.mkfifo(ws / "pyproject.toml")
    os.mkfifo(ws / "apps" / "pyproject.toml")
    os.mkfifo(ws / "apps" / "pnpm-workspace.yaml")
    os.mkfifo(ws / "apps" / "package.json")
    # A blocking open would never return; the subprocess bounds the damage.
    assert scan_in_subprocess(ws, "apps/site") == ("apps/site", "../..", "apps/site")


def as_json(result):
    return json.loads(result.to_json())


@pytest.mark.parametrize("scanned", ["packages/api", "packages/api/src"])
@pytest.mark.parametrize("relative", [False, True])
def test_scanning_a_uv_member_scans_the_whole_workspace(tmp_path, scanned, relative):
    ws = write_tree(tmp_path / "ws", UV_WS)
    doc = scan_json_in_subprocess(ws, scanned) if relative else as_json(tolvane.scan(str(ws / scanned)))
    assert doc["root"] == (scanned if relative else str(ws / scanned))
    assert doc["upload_root"] == "/".join([".."] * (scanned.count("/") + 1))
    assert doc["scan_origin"] == scanned
    assert doc["workspace"] == {"kind": "uv", "path": ".", "virtual_root": True,
                                "members": [".", "packages/api", "packages/worker"]}
    assert [a["application_dir"] for a in doc["applications"]] == ["packages/api", "packages/worker"]


@pytest.mark.parametrize("scanned,reached", [
    ("packages/api", ["packages/api"]),
    ("packages/api/src/api", ["packages/api"]),
    (".", []),
    ("packages/worker", []),
])
def test_entrypoint_reaches_the_projects_at_and_above_the_origin(tmp_path, scanned, reached):
    ws = write_tree(tmp_path / "ws", UV_WS)
    result = tolvane.scan(str(ws / scanned), entrypoint="api.main:app")
    with_entrypoint = [a.application_dir for a in result.applications
                       if a.entrypoint is not None and a.entrypoint.source == "hint"]
    assert with_entrypoint == reached


@pytest.mark.parametrize("scanned", ["packages/web", "packages/web/src"])
def test_scanning_a_node_member_reports_its_workspace(tmp_path, scanned):
    ws = write_tree(tmp_path / "ws", {**NODE_WS, "package-lock.json": "{}"})
    doc = as_json(tolvane.scan(str(ws / scanned)))
    assert (doc["upload_root"], doc["scan_origin"]) == ("/".join([".."] * (scanned.count("/") + 1)), scanned)
    assert doc["workspace"] == {"kind": "npm", "path": ".", "virtual_root": True,
                                "members": [".", "packages/web"]}
    assert [a["application_dir"] for a in doc["applications"]] == ["packages/web"]


def test_pnpm_workspace_listing_the_root_reports_it_once(tmp_path):
    ws = write_tree(tmp_path / "ws", {**PNPM_WS, "pnpm-workspace.yaml": "packages: ['.', 'apps/*', 'docs/*']\n"})
    doc = as_json(tolvane.scan(str(ws)))
    assert doc["workspace"] == {"kind": "pnpm", "path": ".", "virtual_root": True, "members": [".", "apps/site"]}
    assert [(d["code"], d["path"], d["message"]) for d in doc["diagnostics"] if d["code"].startswith("TL4")] == [
        ("TL402", ".", "workspace members glob `docs/*` matched nothing")]
    member = as_json(tolvane.scan(str(ws / "apps/site")))
    assert (member["upload_root"], member["scan_origin"], member["workspace"]) == (
        "../..", "apps/site", doc["workspace"])


def test_uv_workspace_problems_at_the_root(tmp_path):
    ws = write_tree(tmp_path / "ws", {
        **UV_WS,
        "pyproject.toml": '[project]\nname = "root"\n[tool.uv.workspace]\nmembers = ["packages/*", "libs/*", "[x"]\n',
        "packages/docs/README.md": "",
        "packages/nested/pyproject.toml": "[tool.uv.workspace]\nmembers = []\n",
        "packages/.hidden/pyproject.toml": "",
        "packages/.cache/data.txt": "",
        "packages/Upper/pyproject.toml": "",
    })
    doc = as_json(tolvane.scan(str(ws)))
    assert doc["workspace"]["kind"] == "uv"
    # As uv: a hidden directory with a pyproject.toml is a member, one without is passed over unreported.
    assert doc["workspace"]["members"] == [".", "packages/.hidden", "packages/Upper", "packages/api",
                                           "packages/nested", "packages/old", "packages/worker"]
    assert as_json(converse_tree(ws)[0])["workspace"] == doc["workspace"]
    assert [(d["code"], d["path"], d["message"]) for d in doc["diagnostics"] if d["code"].startswith("TL4")] == [
        ("TL400", ".", "workspace member `packages/docs` is missing a pyproject.toml"),
        ("TL402", ".", "workspace members glob `[x` matched nothing"),
        ("TL402", ".", "workspace members glob `libs/*` matched nothing"),
        ("TL401", "packages/nested", "nested workspace: member declares its own [tool.uv.workspace]"),
    ]


def test_root_that_is_both_a_uv_and_a_node_workspace(tmp_path):
    ws = write_tree(tmp_path / "ws", {**UV_WS, **NODE_WS, "package-lock.json": "{}"})
    doc = as_json(tolvane.scan(str(ws)))
    assert doc["workspace"]["kind"] == "mixed"
    assert doc["workspace"]["members"] == [".", "packages/api", "packages/web", "packages/worker"]
