"""docs/result.schema.json: real results conform to it, and it refuses what a result can never be."""
import ast
import copy
import json
import sys

import pytest

import tolvane

jsonschema = pytest.importorskip("jsonschema")
from _schema import ROOT, SCHEMA, schema_errors  # noqa: E402
from _trees import write_tree


def test_the_schema_is_a_valid_draft_2020_12_schema():
    jsonschema.Draft202012Validator.check_schema(SCHEMA)
    assert SCHEMA["$schema"] == "https://json-schema.org/draft/2020-12/schema"


def stub_attributes():
    """Class name -> attribute names in declaration order, from the type stubs."""
    tree = ast.parse((ROOT / "python" / "tolvane" / "_tolvane.pyi").read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            out[node.name] = [f.name for f in node.body if isinstance(f, ast.FunctionDef)
                              and any(getattr(d, "id", None) == "property" for d in f.decorator_list)]
    return out


def test_every_record_has_its_attributes_in_order_all_required_and_nothing_else():
    records = stub_attributes()
    assert len(records) == 19
    for name, attributes in records.items():
        definition = SCHEMA["$defs"][name]
        assert list(definition["properties"]) == attributes, name
        assert definition["required"] == attributes, name
        assert definition["additionalProperties"] is False, name


# Trees whose results exercise the schema: every kind of application the
# detectors know, and the error-ish results.
TREES = {
    "empty": {},
    "fastapi": {
        "pyproject.toml": '[project]\nname = "svc"\nrequires-python = ">=3.11"\ndependencies = ["fastapi>=0.110", '
                          '"uvicorn[standard]; python_version >= \'3.8\'"]\n[dependency-groups]\ndev = ["pytest"]\n',
        "uv.lock": "",
        ".python-version": "3.10\n",
        "src/svc/__init__.py": "",
        "src/svc/main.py": "from fastapi import FastAPI\n\ndef create_app():\n    return FastAPI()\n",
        "broken.py": "def f(:\n",
    },
    "django-vite": {
        "requirements.txt": "django>=5\ncross-inertia\n",
        "manage.py": "import django\n",
        "package.json": json.dumps({"name": "front", "scripts": {"build": "vite build --mode production"},
                                   "dependencies": {"@inertiajs/react": "1", "react": "18"},
                                   "devDependencies": {"vite": "5", "typescript": "5"},
                                   "engines": {"node": ">=20"}, "packageManager": "pnpm@9.1.0"}),
        "pnpm-lock.yaml": "",
        "yarn.lock": "",
        "index.html": "<html></html>",
        ".nvmrc": "20\n",
    },
    "monorepo": {
        "pyproject.toml": '[tool.uv.workspace]\nmembers = ["packages/*", "missing/*"]\n',
        "packages/api/pyproject.toml": '[project]\nname = "api"\ndependencies = ["flask"]\n',
        "packages/api/app.py": "from flask import Flask\napp = Flask(__name__)\n",
        "packages/bad/pyproject.toml": "[project\n",
        "packages/tool/pyproject.toml": '[tool.poetry]\nname = "tool"\n',
        "packages/docs/readme.md": "",
        "web/package.json": json.dumps({"name": "web", "scripts": {"build": "next build && next export"},
                                       "dependencies": {"next": "14", "react": "18"}}),
        "web/package-lock.json": "{}",
        "broken/package.json": "{",
        "package.json": json.dumps({"private": True, "workspaces": ["web", "broken"]}),
    },
}

# (tree, keyword arguments of scan(), what the result must show, so the case tests what it means to)
SCANS = [
    ("empty", {}, lambda r: [d.code for d in r.diagnostics] == ["TL100"]),
    (None, {}, lambda r: {"TL800", "TL100"} <= {d.code for d in r.diagnostics}),
    ("fastapi", dict(application_dir="nowhere"), lambda r: "TL500" in {d.code for d in r.diagnostics}),
    ("fastapi", dict(application_dir="../up"), lambda r: "TL501" in {d.code for d in r.diagnostics}),
    ("fastapi", dict(application_dir="src"), lambda r: "TL502" in {d.code for d in r.diagnostics}),
    ("fastapi", dict(max_files=1), lambda r: "TL802" in {d.code for d in r.diagnostics}),
    ("fastapi", dict(entrypoint="svc.main:create_app"), lambda r: True),
    ("fastapi", dict(entrypoint="nope:x", ecosystems=["python"]), lambda r: True),
    ("fastapi", {}, lambda r: True),
    ("django-vite", {}, lambda r: True),
    ("monorepo", {}, lambda r: True),
    ("monorepo", dict(ecosystems=["node"]), lambda r: True),
]


@pytest.mark.parametrize("tree,kwargs,shows", SCANS)
def test_scan_results_conform(tmp_path, tree, kwargs, shows):
    root = tmp_path / "repo"
    if tree is not None:
        write_tree(root, TREES[tree])
    result = tolvane.scan(str(root), **kwargs)
    assert shows(result)
    assert schema_errors(json.loads(result.to_json())) == []


def inventory(tree):
    return [{"path": p, "size": len(c.encode() if isinstance(c, str) else c)} for p, c in sorted(tree.items())]


def all_contents(tree):
    return {p: c.encode() if isinstance(c, str) else c for p, c in tree.items()}


GITIGNORED = dict(TREES["fastapi"], **{".gitignore": "dist/\n", "dist/x.py": "x = 1\n"})

# (files, contents, keyword arguments, what the result must show)
ANALYSES = [
    (inventory(GITIGNORED), None, {}, lambda r: r.status == "needs_files" and
     [q.priority for q in r.file_requests] == [0]),
    (inventory(GITIGNORED), {".gitignore": b"dist/\n"}, {}, lambda r: True),
    (inventory(GITIGNORED), all_contents(GITIGNORED), {}, lambda r: r.status == "complete"),
    (inventory(GITIGNORED), {".gitignore": None}, dict(inventory_complete=False),
     lambda r: r.completeness == "partial"),
    # Ignore rules are bytes, as on disk: a line that is not UTF-8 is no fault.
    (inventory(GITIGNORED), {".gitignore": b"\xff\n"}, {}, lambda r: "TL801" not in {d.code for d in r.diagnostics}),
    (inventory(TREES["django-vite"]), all_contents(TREES["django-vite"]), dict(max_file_bytes=8), lambda r: True),
    (inventory(TREES["monorepo"]), all_contents(TREES["monorepo"]), {}, lambda r: True),
    (inventory(TREES["monorepo"]), {}, dict(max_files=2, hints={"script_patterns": ["*.py"]}), lambda r: True),
]


@pytest.mark.parametrize("files,contents,kwargs,shows", ANALYSES)
def test_analyze_results_conform(files, contents, kwargs, shows):
    result = tolvane.analyze(files, contents, **kwargs)
    assert shows(result)
    assert schema_errors(json.loads(result.to_json())) == []


SPAN = {"start_line": 1, "start_col": 7, "end_line": 1, "end_col": 8}
SOURCE = {"path": "package.json", "span": None}
# A document with every record in it; the schema accepts it, and each mutation below breaks it.
FULL = {
    "schema_version": 4, "root": ".", "upload_root": ".", "scan_origin": ".",
    "status": "needs_files", "completeness": "partial",
    "file_requests": [{"path": "app/main.py", "reason": "application configuration", "priority": 30}],
    "workspace": {"kind": "pnpm", "path": ".", "virtual_root": False, "members": ["web"]},
    "applications": [{
        "application_dir": ".", "name": "site",
        "technologies": [{"name": "fastapi", "kind": "framework", "role": "primary", "confidence": "high",
                          "evidence": [{"kind": "app-instance", "path": "main.py", "span": SPAN, "detail": "app"}]}],
        "entrypoint": {"kind": "asgi", "module": "main", "attribute": "app", "is_factory": False,
                       "import_root": ".", "source": "inferred", "as_string": "main:app"},
        "dependencies": [
            {"ecosystem": "node", "package_manager": "pnpm", "package_manager_version": "9.1.0",
             "manifests": [{"path": "package.json", "kind": "package-json"}],
             "declared": [{"name": "vite", "raw": "vite@5", "specifier": "5", "extras": [], "markers": None,
                           "group": "devDependencies", "source": SOURCE}]},
            {"ecosystem": "python", "package_manager": "uv", "package_manager_version": None,
             "manifests": [{"path": "pyproject.toml", "kind": "pyproject"}],
             "declared": [{"name": "uvicorn", "raw": "uvicorn[standard]>=0.30", "specifier": ">=0.30",
                           "extras": ["standard"], "markers": "python_version >= '3.8'", "group": "project",
                           "source": {"path": "pyproject.toml", "span": SPAN}}]},
        ],
        "build_scripts": [{"name": "build", "command": "vite build", "package_manager": "pnpm",
                           "package_manager_version": "9.1.0", "argv": ["vite", "build"], "source": SOURCE}],
        "env_vars": [{"names": ["DATABASE_URL"], "required": True, "case_sensitive": True, "value_kind": "url",
                      "has_default": False, "default_is_computed": False, "source": "settings",
                      "origin_path": "main.py", "origin_span": None, "origin_symbol": "Settings",
                      "confidence": "high"}],
        "python": {"requires_python": ">=3.11", "version_pins": [{"source": ".python-version", "value": "3.12"}]},
        "node": {"requires_node": None, "version_pins": []},
        "evidence": [{"kind": "dependency-declared", "path": "pyproject.toml", "span": None, "detail": "fastapi"}],
        "diagnostics": [],
        "runtimes": [{"ecosystem": "python", "requires": ">=3.11",
                      "version_pins": [{"source": ".python-version", "value": "3.12"}]},
                     {"ecosystem": "node", "requires": None, "version_pins": []}],
        "start": {"name": "start", "command": "uvicorn main:app", "package_manager": None,
                  "package_manager_version": None, "argv": ["uvicorn", "main:app"],
                  "source": {"path": "main.py", "span": None}},
        "processes": [{"name": "worker", "command": "celery -A main worker", "package_manager": None,
                       "package_manager_version": None, "argv": None, "source": {"path": "Procfile", "span": None}}],
        "ports": [80, 8000],
    }],
    "diagnostics": [
        {"code": "TL100", "severity": "info", "message": "no recognizable application manifest found in scan root",
         "path": None, "span": None},
        {"code": "TL111", "severity": "info", "message": "entrypoint main:app is resolvable statically but not "
         "discoverable by runtime conventions; suggest adding `[tool.fastapi] entrypoint = \"main:app\"` to "
         "pyproject.toml", "path": "main.py", "span": None},
        {"code": "TL200", "severity": "error", "message": "Python syntax error: invalid syntax",
         "path": "broken.py", "span": SPAN},
        {"code": "TL802", "severity": "warning", "message": "scan budget exceeded (max_files=10); result is partial",
         "path": None, "span": None},
    ],
}

APP = ("applications", 0)
DEPS = APP + ("dependencies",)
DIAGS = ("diagnostics",)


def delete(key):
    return lambda parent: parent.pop(key)


def put(key, value):
    return lambda parent: parent.__setitem__(key, value)


# (where, change): each leaves a document that no scan can produce
MUTATIONS = [
    ((), delete("schema_version")),
    ((), put("schema_version", 2)),
    ((), put("extra", 1)),
    ((), put("status", "done")),
    ((), put("status", "complete")),  # yet files are requested
    ((), put("file_requests", [])),  # yet the status says needs_files
    ((), put("completeness", "whole")),
    (("file_requests", 0), put("priority", 10)),
    (("file_requests", 0), put("reason", "curiosity")),
    (("workspace",), put("kind", "cargo")),
    (("workspace",), put("members", [1])),
    (APP, put("application_dir", "")),
    (APP, delete("name")),  # absent is not null
    (APP, put("entrypoint", {})),
    (APP + ("technologies", 0), put("role", "main")),
    (APP + ("technologies", 0), put("name", "spring-boot")),
    (APP + ("technologies", 0), put("confidence", 0.9)),
    (APP + ("technologies", 0, "evidence", 0), put("kind", "guess")),
    (APP + ("entrypoint",), put("kind", "cgi")),
    (APP + ("entrypoint",), put("source", "guessed")),
    (APP + ("entrypoint",), put("is_factory", "no")),
    (DEPS + (0,), put("package_manager", "uv")),
    (DEPS + (1,), put("package_manager", "npm")),
    (DEPS + (0,), put("ecosystem", "go")),
    (DEPS + (1, "manifests", 0), put("kind", "package-json")),
    (DEPS + (0, "declared", 0), put("group", "peerDependencies")),
    (DEPS + (1, "declared", 0), delete("markers")),
    (DEPS + (1, "declared", 0), put("extras", "standard")),
    (APP + ("build_scripts", 0), put("name", "test")),
    (APP + ("build_scripts", 0), put("argv", "vite build")),
    (APP + ("env_vars", 0), delete("origin_symbol")),
    (APP + ("python",), put("version_pins", [{"source": ".python-version"}])),
    (APP + ("runtimes", 0), put("ecosystem", "rust")),
    (APP + ("runtimes", 1), delete("requires")),
    (APP + ("runtimes", 1), put("requires_node", None)),
    (APP + ("start",), put("name", "build")),
    (APP + ("build_scripts", 0), put("name", "start")),
    (APP + ("processes", 0), put("name", "")),
    (APP + ("processes", 0), delete("argv")),
    (APP, put("ports", [0])),
    (APP, put("ports", ["8000"])),
    (APP, delete("ports")),
    (APP + ("node",), put("requires_python", None)),
    (APP + ("technologies", 0, "evidence", 0, "span"), put("start_line", -1)),
    (APP + ("technologies", 0, "evidence", 0, "span"), put("end_col", 2**32)),
    (DIAGS + (0,), put("severity", "error")),
    (DIAGS + (0,), put("path", "x")),
    (DIAGS + (0,), put("message", "nothing here")),
    (DIAGS + (0,), put("code", "TL999")),
    (DIAGS + (1,), put("message", FULL["diagnostics"][1]["message"].replace('"main:app"', '"other:app"'))),
    (DIAGS + (1,), put("path", None)),
    (DIAGS + (2,), put("span", None)),
    (DIAGS + (3,), put("message", "scan budget exceeded (max_files=ten); result is partial")),
    (DIAGS + (3,), put("span", SPAN)),
]


def test_the_full_document_conforms():
    assert schema_errors(FULL) == []


@pytest.mark.parametrize("where,change", MUTATIONS)
def test_the_schema_refuses_what_no_result_can_be(where, change):
    doc = copy.deepcopy(FULL)
    parent = doc
    for step in where:
        parent = parent[step]
    change(parent)
    assert schema_errors(doc) != []


def python_type(fragment):
    """The Python type that a schema fragment describes, as the stubs would write it."""
    if "$ref" in fragment:
        name = fragment["$ref"].rsplit("/", 1)[1]
        return f"tolvane.{name}" if name in stub_attributes() else python_type(SCHEMA["$defs"][name])
    if "allOf" in fragment:  # a record narrowed where it is used
        return python_type(fragment["allOf"][0])
    if "anyOf" in fragment:
        return " | ".join(python_type(f) for f in fragment["anyOf"])
    if "const" in fragment or "enum" in fragment:
        values = fragment["enum"] if "enum" in fragment else [fragment["const"]]
        (kind,) = {type(v).__name__ for v in values}
        # a closed vocabulary of texts is a Literal in the stubs
        return f"Literal[{', '.join(map(repr, values))}]" if kind == "str" else kind
    kinds = fragment["type"] if isinstance(fragment["type"], list) else [fragment["type"]]
    names = {"string": "str", "integer": "int", "boolean": "bool", "null": "None"}
    return " | ".join(f"list[{python_type(fragment['items'])}]" if k == "array" else names[k] for k in kinds)


@pytest.mark.skipif(sys.implementation.name == "pypy", reason="mypy does not run on PyPy")
def test_stub_types_agree_with_the_schema(tmp_path):
    pytest.importorskip("mypy")
    import subprocess

    lines = ["from typing import Literal", "from typing_extensions import assert_type", "import tolvane", ""]
    for name, attributes in stub_attributes().items():
        lines.append(f"def use_{name}(x: tolvane.{name}) -> None:")
        for attribute in attributes:
            expected = python_type(SCHEMA["$defs"][name]["properties"][attribute])
            lines.append(f"    assert_type(x.{attribute}, {expected})")
    example = tmp_path / "every_attribute.py"
    example.write_text("\n".join(lines) + "\n")
    proc = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(example)],
                          cwd=tmp_path, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + example.read_text()
