"""The command line, run as a user runs it: a subprocess on small trees."""

import base64
import json
import os
import pty
import re
import subprocess
import sys

import pytest

import tolvane
from tolvane.__main__ import main
from _trees import inventory, write_tree


def tolvane_cli(*args, cwd, env=None, stdin=None):
    full_env = dict(os.environ)
    full_env.pop("NO_COLOR", None)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-m", "tolvane", *map(str, args)], cwd=cwd, env=full_env,
                          input=stdin, capture_output=True)


MIXED = {
    "api/pyproject.toml": '[project]\nname = "api"\nrequires-python = ">=3.11"\ndependencies = ["fastapi>=0.110"]\n',
    "api/main.py": "from fastapi import FastAPI\n\napp = FastAPI()\n",
    "api/.python-version": "3.12\n",
    "web/package.json": json.dumps({"name": "web", "scripts": {"build": "next build"},
                                    "dependencies": {"next": "14.2.0", "react": "18.3.1"}}),
    "web/package-lock.json": "{}",
    "deep/a/b/c.txt": "x",
    ".dockerignore": "deep/\n",
}


@pytest.fixture()
def mixed(tmp_path):
    return write_tree(tmp_path / "repo", MIXED)


# (arguments, keyword arguments of scan(), the option must change the result)
SCAN_OPTIONS = [
    ([], {}, False),
    (["--ecosystem", "python"], dict(ecosystems=["python"]), False),
    (["--ecosystem", "node", "--ecosystem", "python"], dict(ecosystems=["node", "python"]), False),
    # naming a detected application adds nothing to the result
    (["--application-dir", "web"], dict(application_dir="web"), False),
    # a directory holding no application: TL502 shows the option arrived
    (["--application-dir", "deep"], dict(application_dir="deep"), True),
    (["--application-dir", "../elsewhere"], dict(application_dir="../elsewhere"), True),
    (["--entrypoint", "main:app"], dict(entrypoint="main:app"), False),
    (["--application-dir", "api", "--entrypoint", "other:app"], dict(application_dir="api", entrypoint="other:app"),
     True),
    (["--max-files", "2"], dict(max_files=2), True),
    (["--max-depth", "0", "--application-dir", "deep"], dict(max_depth=0, application_dir="deep"), True),
    (["--follow-symlinks"], dict(follow_symlinks=True), False),
    (["--extra-ignore-file", ".dockerignore", "--extra-ignore-file", ".npmignore"],
     dict(extra_ignore_files=[".dockerignore", ".npmignore"]), False),
]


@pytest.mark.parametrize("args,kwargs,changes", SCAN_OPTIONS)
def test_json_is_to_json_of_the_same_scan(mixed, monkeypatch, args, kwargs, changes):
    monkeypatch.chdir(mixed.parent)
    proc = tolvane_cli("repo", "--json", *args, cwd=mixed.parent)
    assert proc.returncode == 0, proc.stderr
    with_options = tolvane.scan("repo", **kwargs).to_json()
    assert proc.stdout.decode("utf-8") == with_options + "\n"
    if changes:  # the comparison above can tell a dropped option
        assert with_options != tolvane.scan("repo").to_json()


def test_path_defaults_to_the_current_directory(mixed, monkeypatch):
    monkeypatch.chdir(mixed)
    proc = tolvane_cli("--json", cwd=mixed)
    assert proc.returncode == 0
    assert proc.stdout.decode() == tolvane.scan(".").to_json() + "\n"


def api_message(call):
    with pytest.raises((TypeError, ValueError, OverflowError)) as info:
        call()
    return str(info.value)


# (arguments, the message: a text, or the call of the API whose exception it repeats)
USAGE_ERRORS = [
    (["--bogus"], "unrecognized arguments: --bogus"),
    (["b"], "unrecognized arguments: b"),  # a second path
    (["--max-files", "many"], "argument --max-files: invalid int value: 'many'"),
    (["--max-depth"], "argument --max-depth: expected one argument"),
    (["--ecosystem", "ruby"], lambda root: tolvane.scan(root, ecosystems=["ruby"])),
    (["--ecosystem", "node", "--entrypoint", "main:app"],
     lambda root: tolvane.scan(root, ecosystems=["node"], entrypoint="main:app")),
    (["--max-depth", "-1"], lambda root: tolvane.scan(root, max_depth=-1)),
    (["--max-files", "-1"], lambda root: tolvane.scan(root, max_files=-1)),
    (["--extra-ignore-file", "../x"], lambda root: tolvane.scan(root, extra_ignore_files=["../x"])),
]


@pytest.mark.parametrize("args,message", USAGE_ERRORS)
def test_usage_errors_exit_2_with_the_message(mixed, args, message):
    if callable(message):
        message = api_message(lambda: message(str(mixed)))
    proc = tolvane_cli(mixed, *args, cwd=mixed)
    assert proc.returncode == 2
    assert proc.stdout == b""
    assert proc.stderr.decode().splitlines()[-1] == "tolvane: error: " + message


def test_main_returns_the_status_instead_of_exiting(capsys):
    assert main(["--help"]) == 0
    assert "usage: tolvane" in capsys.readouterr().out
    assert main(["--no-such-option"]) == 2
    assert main(["analyze"]) == 2
    assert "tolvane analyze: error:" in capsys.readouterr().err


# --- the readable report ------------------------------------------------------------------------


def report_sections(text):
    """The report's lines, grouped: application blocks by directory, diagnostics by severity."""
    apps, groups, section, in_diagnostics = {}, {}, None, False
    for line in text.splitlines():
        if not line.strip():
            section, in_diagnostics = None, False
        elif line.startswith("Application "):
            section = apps.setdefault(line.split()[1], [])
            section.append(line)
        elif line == "Diagnostics":
            in_diagnostics = True
        elif in_diagnostics and not line.startswith("    "):
            section = groups.setdefault(line.strip(), [])
        elif section is not None:
            section.append(line)
    return apps, groups


def check_report(text, result):
    """Everything the report must show of a result is there, where it belongs."""
    apps, groups = report_sections(text)
    assert sorted(apps) == sorted(a.application_dir for a in result.applications)
    for app in result.applications:
        block = "\n".join(apps[app.application_dir])
        if app.name is not None:
            assert app.name in block
        for t in app.technologies:
            assert f"{t.name} ({t.confidence})" in block
        primary = [f"{t.name} ({t.confidence})" for t in app.technologies if t.role == "primary"]
        if primary:
            assert any(line.split(None, 1)[-1] == ", ".join(primary) for line in apps[app.application_dir]), block
        if app.entrypoint is not None:
            assert app.entrypoint.as_string in block
            assert ("factory" if app.entrypoint.is_factory else "instance") in block
        for dep in app.dependencies:
            assert f"{dep.ecosystem}: {len(dep.declared)} declared" in block
            if dep.package_manager is not None:
                assert dep.package_manager in block
        for info, required in ((app.python, "requires_python"), (app.node, "requires_node")):
            if info is not None and getattr(info, required) is not None:
                assert "requires " + getattr(info, required) in block
            for pin in info.version_pins if info is not None else []:
                assert f"pinned {pin.value} in {pin.source}" in block
        for script in app.build_scripts:
            assert script.command in block
    ws = result.workspace
    if ws is not None:
        heading = f"Workspace {ws.kind} at {ws.path}"
        assert heading in text.splitlines()
        after = text.split(heading + "\n", 1)[1]
        assert after.splitlines()[0].split(None, 1)[1] == (", ".join(ws.members) or "none")
        assert ("no application at the workspace root" in after.split("\n\n")[0]) == ws.virtual_root
    else:
        assert not any(line.startswith("Workspace ") for line in text.splitlines())
    expected = {}
    for d in result.diagnostics:
        loc = "" if d.path is None else d.path + (f":{d.span.start_line}:{d.span.start_col}" if d.span else "")
        expected.setdefault(d.severity, []).append("    " + "  ".join(x for x in (d.code, loc, d.message) if x))
    headings = {"error": "errors", "warning": "warnings", "info": "info"}
    assert {headings[s]: lines for s, lines in expected.items()} == groups
    order = [h for h in ("errors", "warnings", "info") if h in groups]
    assert [line.strip() for line in text.splitlines() if line.strip() in groups] == order
    assert f"{len(result.applications)} application" in text.splitlines()[-1]


WORKSPACE = {
    "pyproject.toml": '[tool.uv.workspace]\nmembers = ["packages/*"]\n',
    "packages/api/pyproject.toml": '[project]\nname = "api"\ndependencies = ["flask>=3"]\n',
    "packages/api/app.py": "from flask import Flask\n\napp = Flask(__name__)\n",
    "packages/lib/pyproject.toml": '[project]\nname = "lib"\n',
    "packages/lib/.python-version": "3.12\n",
}

REPORT_CASES = [
    # (tree, directory scanned inside it, arguments, keyword arguments of scan())
    ({}, "", [], {}),
    (None, "", [], {}),  # the root does not exist
    ({"a/x.txt": "x"}, "", ["--application-dir", "b"], dict(application_dir="b")),
    ({"a/x.txt": "x"}, "", ["--application-dir", "/srv"], dict(application_dir="/srv")),
    ({"a/x.txt": "x"}, "", ["--application-dir", "a"], dict(application_dir="a")),
    ({"a/x.txt": "x", "b/y.txt": "y"}, "", ["--max-files", "1"], dict(max_files=1)),
    (MIXED, "", [], {}),
    (WORKSPACE, "", [], {}),
    (WORKSPACE, "packages/api", [], {}),
]


@pytest.mark.parametrize("tree,sub,args,kwargs", REPORT_CASES)
def test_report_shows_applications_and_grouped_diagnostics(tmp_path, tree, sub, args, kwargs):
    root = tmp_path / "repo"
    if tree is not None:
        root.mkdir()
        write_tree(root, tree)
    root = root / sub if sub else root
    proc = tolvane_cli(root, *args, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    text = proc.stdout.decode()
    assert "\x1b" not in text  # not a terminal
    result = tolvane.scan(str(root), **kwargs)
    assert text.splitlines()[0].startswith(f"Scanned {root}  ({result.completeness})")
    if result.upload_root != ".":
        assert f"workspace at {result.upload_root}" in text.splitlines()[1]
    check_report(text, result)


def test_report_escapes_control_characters_from_the_repository(tmp_path):
    root = tmp_path / "evil\x1b[2J\u202ename"
    root.mkdir()
    proc = tolvane_cli(root, "--application-dir", "x\x07y", cwd=tmp_path)
    text = proc.stdout.decode()
    assert proc.returncode == 0
    assert not any(c in text for c in "\x1b\x07\u202e")
    assert "evil\\x1b[2J\\u202ename" in text and "x\\x07y" in text
    # JSON keeps the texts exactly
    doc = json.loads(tolvane_cli(root, "--json", "--application-dir", "x\x07y", cwd=tmp_path).stdout)
    assert doc["root"] == str(root)


def run_on_terminal(args, cwd, env):
    """Runs the command line with its output on a pseudo-terminal; returns what it wrote."""
    master, slave = pty.openpty()
    full_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    full_env.update(env)
    proc = subprocess.Popen([sys.executable, "-m", "tolvane", *args], cwd=cwd, env=full_env, stdout=slave,
                            stderr=subprocess.PIPE)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the child has closed the terminal
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    assert proc.wait() == 0, proc.stderr.read()
    proc.stderr.close()
    return b"".join(chunks).decode().replace("\r\n", "\n")


@pytest.mark.parametrize("env,coloured", [({}, True), ({"NO_COLOR": "1"}, False), ({"NO_COLOR": ""}, False)])
def test_colour_only_on_a_terminal_without_no_color(tmp_path, env, coloured):
    text = run_on_terminal([str(tmp_path / "missing")], tmp_path, env)
    assert ("\x1b[" in text) == coloured
    if coloured:
        plain = tolvane_cli(tmp_path / "missing", cwd=tmp_path).stdout.decode()
        assert "\x1b[" not in plain
        # colour only decorates: without its sequences the text is the plain report
        assert re.sub(r"\x1b\[[0-9;]*m", "", text) == plain


def test_json_on_a_terminal_is_unchanged(tmp_path):
    text = run_on_terminal([str(tmp_path), "--json"], tmp_path, {})
    assert text == tolvane.scan(str(tmp_path)).to_json() + "\n"


# --- a directory named analyze ------------------------------------------------------------------


def test_a_directory_named_analyze(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_tree(tmp_path, {"analyze/x/y.txt": "y"})
    for args, root in ((["./analyze", "--json"], "./analyze"), (["--json", "--", "analyze"], "analyze"),
                       (["--json", "analyze"], "analyze")):
        proc = tolvane_cli(*args, cwd=tmp_path)
        assert proc.returncode == 0, (args, proc.stderr)
        assert proc.stdout.decode() == tolvane.scan(root).to_json() + "\n"
    # the first argument "analyze" is the subcommand, which needs an inventory
    proc = tolvane_cli("analyze", cwd=tmp_path)
    assert proc.returncode == 2
    assert "the following arguments are required: INVENTORY.json" in proc.stderr.decode()


# --- analyze --------------------------------------------------------------------------------------


def run_analyze(tmp_path, doc):
    inv = tmp_path / "inventory.json"
    inv.write_text(json.dumps(doc))
    return tolvane_cli("analyze", inv, cwd=tmp_path)


def test_analyze_conversation_through_the_command_line(tmp_path):
    repo = write_tree(tmp_path / "repo", dict(MIXED, **{".gitignore": "deep/\n", "api/.gitignore": "*.log\n"}))
    files, _ = inventory(repo)
    contents = {}
    rounds = []
    while True:
        proc = run_analyze(tmp_path, {"files": files, "contents": contents, "ecosystems": ["python", "node"]})
        assert proc.returncode == 0, proc.stderr
        expected = tolvane.analyze(files, {p: t.encode() for p, t in contents.items()},
                                   ecosystems=["python", "node"])
        assert proc.stdout.decode() == expected.to_json() + "\n"
        doc = json.loads(proc.stdout)
        rounds.append(doc["status"])
        if doc["status"] == "complete":
            break
        assert len(rounds) < 10
        for request in doc["file_requests"]:
            contents[request["path"]] = (repo / request["path"]).read_text()
    assert rounds[0] == "needs_files" and rounds[-1] == "complete"


GITIGNORE = b"deep/\n"
# (contents as written in the inventory, the same contents as analyze() takes them)
CONTENT_FORMS = [
    ({".gitignore": GITIGNORE.decode()}, {".gitignore": GITIGNORE}),
    ({".gitignore": {"base64": base64.b64encode(GITIGNORE).decode()}}, {".gitignore": GITIGNORE}),
    ({".gitignore": {"base64": base64.b64encode(b"\xff\xfe bad\n").decode()}}, {".gitignore": b"\xff\xfe bad\n"}),
    ({".gitignore": None}, {".gitignore": None}),
    ({".gitignore": "é/\n"}, {".gitignore": "é/\n".encode()}),
    ({}, {}),
]


@pytest.mark.parametrize("written,given", CONTENT_FORMS)
def test_inventory_contents_forms(tmp_path, written, given):
    files = [{"path": ".gitignore", "size": 10}, {"path": "deep/x.txt", "size": 1}, {"path": "a.txt", "size": 1}]
    proc = run_analyze(tmp_path, {"files": files, "contents": written, "max_depth": 3, "inventory_complete": False})
    assert proc.returncode == 0, proc.stderr
    expected = tolvane.analyze(files, given, max_depth=3, inventory_complete=False).to_json()
    assert proc.stdout.decode() == expected + "\n"


def test_inventory_from_stdin(tmp_path):
    doc = {"files": [{"path": "a.py", "size": 3, "is_symlink": False}], "contents": {"a.py": "x=1"}}
    proc = tolvane_cli("analyze", "-", cwd=tmp_path, stdin=json.dumps(doc).encode())
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.decode() == tolvane.analyze(doc["files"], {"a.py": b"x=1"}).to_json() + "\n"


ONE = [{"path": "a.py", "size": 1}]
# (inventory file text or document, message: a text, or the call of the API whose exception it repeats)
INVENTORY_ERRORS = [
    ("{not json", "inventory.json is not valid JSON: "),
    ([], "the inventory must be a JSON object"),
    ({"contents": {}}, 'the inventory has no "files" list'),
    ({"files": {"a.py": 1}}, 'the inventory\'s "files" must be a list'),
    ({"files": ONE, "extra": 1, "another": 2}, "unknown inventory key: 'another'"),
    ({"files": ONE, "contents": ["a.py"]}, 'the inventory\'s "contents" must be an object'),
    ({"files": ONE, "contents": {"a.py": 5}}, "contents of 'a.py' must be a string, null or {\"base64\": \"...\"}"),
    ({"files": ONE, "contents": {"a.py": {"base64": "!!"}}}, "contents of 'a.py' is not valid base64"),
    ({"files": ONE, "contents": {"a.py": {"base64": "eA==", "x": 1}}},
     "contents of 'a.py' must be a string, null or {\"base64\": \"...\"}"),
    ('{"files": [{"path": "a.py", "size": 1}], "contents": {"a.py": "\\ud800"}}',
     "contents of 'a.py' is not valid text; give bytes as {\"base64\": ...}"),
    ({"files": ONE + ONE}, lambda: tolvane.analyze(ONE + ONE)),
    ({"files": [{"path": "a.py", "size": -1}]}, lambda: tolvane.analyze([{"path": "a.py", "size": -1}])),
    ({"files": [7]}, lambda: tolvane.analyze([7])),
    ({"files": ONE, "contents": {"b.py": "x"}}, lambda: tolvane.analyze(ONE, {"b.py": b"x"})),
    ({"files": ONE, "max_file_bytes": 0}, lambda: tolvane.analyze(ONE, max_file_bytes=0)),
    ({"files": ONE, "max_file_bytes": None}, lambda: tolvane.analyze(ONE, max_file_bytes=None)),
    ({"files": ONE, "hints": {"scripts": []}}, lambda: tolvane.analyze(ONE, hints={"scripts": []})),
    ({"files": ONE, "ecosystems": "python"}, lambda: tolvane.analyze(ONE, ecosystems="python")),
    ({"files": ONE, "inventory_complete": 1}, lambda: tolvane.analyze(ONE, inventory_complete=1)),
    ({"files": ONE, "max_depth": 1.5}, lambda: tolvane.analyze(ONE, max_depth=1.5)),
]


@pytest.mark.parametrize("doc,message", INVENTORY_ERRORS)
def test_inventory_errors_exit_2_with_a_message(tmp_path, doc, message):
    inv = tmp_path / "inventory.json"
    inv.write_text(doc if isinstance(doc, str) else json.dumps(doc))
    if callable(message):
        message = api_message(message)
    proc = tolvane_cli("analyze", "inventory.json", cwd=tmp_path)
    assert proc.returncode == 2
    assert proc.stdout == b""
    assert proc.stderr.decode().splitlines()[-1].startswith("tolvane analyze: error: " + message)


def test_unreadable_inventory_file(tmp_path):
    proc = tolvane_cli("analyze", tmp_path / "none.json", cwd=tmp_path)
    assert proc.returncode == 2
    assert proc.stderr.decode().startswith(f"tolvane analyze: error: cannot read {tmp_path / 'none.json'}: ")
