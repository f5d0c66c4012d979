"""Python repositories end to end through scan and analyze."""
import json
import pathlib
import shutil

import pytest

import tolvane
from _trees import converse_tree, inventory, write_tree

FIXTURES = pathlib.Path(__file__).parent / "fixtures"


@pytest.fixture
def repo(tmp_path):
    def copy(name):
        target = tmp_path / name
        shutil.copytree(FIXTURES / name, target)
        return target

    return copy


def dep(name, raw, specifier, group, path, extras=(), markers=None):
    return {
        "name": name,
        "raw": raw,
        "specifier": specifier,
        "extras": list(extras),
        "markers": markers,
        "group": group,
        "source": {"path": path, "span": None},
    }


def applications(result):
    return json.loads(result.to_json())["applications"]


def test_django_repository_with_requirements_include_and_python_version(repo):
    root = repo("django_site")
    result = tolvane.scan(root)
    doc = json.loads(result.to_json())
    evidence = [
        {
            "kind": "dependency-declared",
            "path": "requirements/base.txt",
            "span": None,
            "detail": "Django>=4.2,<5 in `project`",
        }
    ]
    # The site has no settings module to start from: TL106 says where the analysis looked.
    tl106 = {
        "code": "TL106",
        "severity": "info",
        "message": "no django entrypoint found; looked at the Procfile, the settings manage.py names "
                   "(WSGI_APPLICATION, ASGI_APPLICATION) and the wsgi.py or asgi.py beside them",
        "path": ".",
        "span": None,
    }
    assert doc["status"] == "complete"
    assert doc["completeness"] == "complete"
    assert doc["diagnostics"] == [tl106]
    assert doc["applications"] == [
        {
            "application_dir": ".",
            "name": None,
            "technologies": [
                {"name": "django", "kind": "framework", "role": "primary", "confidence": "high", "evidence": evidence},
                {"name": "python", "kind": "language", "role": "supporting", "confidence": "high", "evidence": evidence},
            ],
            "entrypoint": None,
            "dependencies": [
                {
                    "ecosystem": "python",
                    "package_manager": "pip",
                    "package_manager_version": None,
                    "manifests": [
                        {"path": "requirements.txt", "kind": "requirements"},
                        {"path": "requirements/base.txt", "kind": "requirements"},
                        {"path": "requirements/dev.txt", "kind": "requirements"},
                    ],
                    "declared": [
                        dep("django", "Django>=4.2,<5", ">=4.2,<5", "project", "requirements/base.txt"),
                        dep("gunicorn", "gunicorn==21.2", "==21.2", "project", "requirements.txt"),
                        dep("psycopg", "psycopg[binary]>=3.1", ">=3.1", "project", "requirements/base.txt",
                            extras=["binary"]),
                        dep("pytest-django", "pytest-django", "", "group:requirements/dev.txt",
                            "requirements/dev.txt"),
                    ],
                }
            ],
            "build_scripts": [],
            "env_vars": [],
            "python": {"requires_python": None, "version_pins": [{"source": ".python-version", "value": "3.12"}]},
            "node": None,
            "evidence": evidence,
            "diagnostics": [tl106],
            "runtimes": [{"ecosystem": "python", "requires": None,
                          "version_pins": [{"source": ".python-version", "value": "3.12"}]}],
            "start": None,
            "processes": [],
            "ports": [],
        }
    ]


def test_poetry_flask_repository(repo):
    root = repo("poetry_flask")
    result = tolvane.scan(root)
    (app,) = applications(result)
    tl306 = {
        "code": "TL306",
        "severity": "info",
        "message": "non-uv package manager detected (poetry)",
        "path": ".",
        "span": None,
    }
    assert app["application_dir"] == "."
    assert app["name"] == "flaskr"
    assert [(t["name"], t["role"]) for t in app["technologies"]] == [("flask", "primary"), ("python", "supporting")]
    (deps,) = app["dependencies"]
    assert deps["package_manager"] == "poetry"
    assert deps["manifests"] == [{"path": "pyproject.toml", "kind": "pyproject"}]
    assert deps["declared"] == [
        dep("flask", "Flask", "", "poetry:main", "pyproject.toml"),
        dep("pytest", "pytest", "", "poetry:group:dev", "pyproject.toml"),
        dep("python-dotenv", "python-dotenv", "", "poetry:main", "pyproject.toml"),
    ]
    # Poetry's `python` dependency is the requirement when [project] states none.
    assert app["python"] == {"requires_python": "^3.11",
                             "version_pins": [{"source": ".tool-versions", "value": "3.11.6"}]}
    # Poetry 1.x declares the project in [tool.poetry]: no TL202.
    assert app["diagnostics"] == [tl306]
    assert json.loads(result.to_json())["diagnostics"] == [tl306]


@pytest.mark.parametrize("name", ["django_site", "poetry_flask"])
def test_inventory_analysis_agrees_with_the_disk_scan(repo, name):
    root = repo(name)
    files, contents = inventory(root)
    result = tolvane.analyze(files, contents)
    assert result.status == "complete"
    assert applications(result) == applications(tolvane.scan(root))


@pytest.mark.parametrize(
    "files, codes",
    [
        # Each manifest fault gets its diagnostic and nothing raises; none of these Flask projects has an
        # app to start, which TL106 says.
        ({"pyproject.toml": "[project\n", "requirements.txt": "flask\n"}, ["TL106", "TL201"]),
        ({"pyproject.toml": b"[project]\nname = '\xff'\n", "requirements.txt": "flask\n"}, ["TL106", "TL801"]),
        ({"pyproject.toml": "a" + ".a" * 40000 + " = 1\n", "requirements.txt": "flask\n"}, ["TL106", "TL201"]),
        ({"pyproject.toml": "[build-system]\nrequires = []\n", "requirements.txt": "flask\n"}, ["TL106", "TL202"]),
        # Tool configuration alone is a sound pyproject.
        ({"pyproject.toml": "[tool.black]\n", "requirements.txt": "flask\n"}, ["TL106"]),
        (
            {"pyproject.toml": "[project]\ndependencies = ['flask']\nrequires-python = '>=3.12'\n",
             "requirements.txt": "flask\n", ".python-version": "3.11\n"},
            ["TL106", "TL300", "TL700"],
        ),
        ({"requirements.txt": "-r requirements.txt\n" + "\\\n" * 1000 + "flask\n", "Pipfile": "[[["}, ["TL106", "TL306"]),
        ({"requirements.txt": "django\nflask\n"}, ["TL101", "TL106", "TL106"]),
    ],
)
def test_bad_manifests_give_their_diagnostics(tmp_path, files, codes):
    write_tree(tmp_path, files)
    result = tolvane.scan(tmp_path)
    (app,) = applications(result)
    assert sorted(d["code"] for d in app["diagnostics"]) == codes


@pytest.mark.parametrize("pyproject, code", [
    ("[project\n", "TL201"),
    ("[project]\nname = 'api'\n", None),
])
def test_an_unparsable_pyproject_leaves_both_roads_complete(tmp_path, pyproject, code):
    # The content was read; the diagnostic says what is wrong with it.
    write_tree(tmp_path, {"pyproject.toml": pyproject, "requirements.txt": "flask\n"})
    files, contents = inventory(tmp_path)
    scanned, analyzed = tolvane.scan(tmp_path), tolvane.analyze(files, contents)
    assert [d.code for d in analyzed.diagnostics] == [d.code for d in scanned.diagnostics]
    assert (code in {d.code for d in scanned.diagnostics}) == (code is not None)
    assert (scanned.completeness, analyzed.completeness) == ("complete", "complete")


def test_project_without_framework_is_no_application(tmp_path):
    write_tree(tmp_path, {"requirements.txt": "requests\n", "worker/pyproject.toml": "[tool.uv.workspace]\n"})
    doc = json.loads(tolvane.scan(tmp_path).to_json())
    assert doc["applications"] == []
    assert [d["code"] for d in doc["diagnostics"]] == ["TL102"]


def test_oversized_pyproject_is_tl801_with_the_callers_cap(tmp_path):
    app_py = b"from flask import Flask\napp = Flask(__name__)\n"
    files = [{"path": "app.py", "size": len(app_py)}, {"path": "pyproject.toml", "size": 5000},
             {"path": "requirements.txt", "size": 6}]
    result = tolvane.analyze(files, {"app.py": app_py, "pyproject.toml": b"x" * 5000, "requirements.txt": b"flask\n"},
                             max_file_bytes=4096)
    (app,) = applications(result)
    assert [(d["code"], d["message"]) for d in app["diagnostics"]] == [
        ("TL801", "filesystem entry was omitted: pyproject.toml is unreadable, non-UTF-8, or exceeds the 4096-byte parse cap")
    ]


def test_pending_pyproject_is_requested_not_reported(tmp_path):
    app_py = b"from flask import Flask\napp = Flask(__name__)\n"
    files = [{"path": "app.py", "size": len(app_py)}, {"path": "pyproject.toml", "size": 10},
             {"path": "requirements.txt", "size": 6}]
    result = tolvane.analyze(files, {"app.py": app_py, "requirements.txt": b"flask\n"})
    assert result.status == "needs_files"
    assert [r.path for r in result.file_requests] == ["pyproject.toml"]
    (app,) = applications(result)
    assert app["diagnostics"] == []


def test_mutated_manifests_never_raise(repo):
    """Seeded byte-level mutations of the fixtures' manifests; every call
    returns a result. Set TOLVANE_SEED to replay."""
    import os
    import random

    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    pieces = [b"[", b"]", b"\"", b"'", b"\n", b"\\\n", b"-r ", b"#egg=", b"# /// script\n", b"\xff", b"\x00", b".a" * 200]
    bases = []
    for name in ("django_site", "poetry_flask"):
        bases.append(inventory(repo(name)))
    for _ in range(300):
        files, contents = rng.choice(bases)
        contents = dict(contents)
        target = rng.choice(sorted(contents))
        data = bytearray(contents[target])
        for _ in range(rng.randint(1, 4)):
            pos = rng.randrange(len(data) + 1)
            if rng.random() < 0.5:
                data[pos:pos] = rng.choice(pieces)
            else:
                del data[pos:pos + rng.randint(1, 5)]
        contents[target] = bytes(data)
        sized = [{"path": f["path"], "size": len(contents[f["path"]])} for f in files]
        result = tolvane.analyze(sized, contents)
        assert result.status == "complete"
        json.loads(result.to_json())


def test_root_and_subdirectory_projects_with_absorbed_requirement_files(tmp_path):
    write_tree(tmp_path, {
        "pyproject.toml": "[project]\nname = 'site'\ndependencies = ['django']\n",
        "worker/requirements.txt": "flask\n",
        "api/pyproject.toml": "[project]\nname = 'api'\ndependencies = ['flask']\n",
        "api/tests/requirements.txt": "django\n",
        "api2/Pipfile": "[packages]\nflask = '*'\n",
    })
    apps = applications(tolvane.scan(tmp_path))
    assert [(a["application_dir"], a["name"], [t["name"] for t in a["technologies"]]) for a in apps] == [
        (".", "site", ["django", "python"]),
        ("api", "api", ["flask", "python"]),
        ("api2", None, ["flask", "python"]),
        ("worker", None, ["flask", "python"]),
    ]
    # api/tests/requirements.txt belongs to api but is no requirement file of it
    # (only api/requirements*.txt and api/requirements/*.txt are).
    assert [m["path"] for m in apps[1]["dependencies"][0]["manifests"]] == ["api/pyproject.toml"]


@pytest.mark.parametrize(
    "files, manager",
    [
        ({"pyproject.toml": "[project]\n[tool.poetry]\n", "Pipfile": ""}, "poetry"),
        ({"pyproject.toml": "[project]\n[build-system]\nbuild-backend = 'pdm.backend'\n"}, "pdm"),
        ({"Pipfile": "", "requirements.txt": ""}, "pipenv"),
        ({"pyproject.toml": "[project\n"}, "uv"),
        ({"tool.py": "# /// script\n# dependencies = []\n# ///\n"}, "uv"),
        ({"requirements-dev.txt": ""}, "pip"),
        ({"setup.py": ""}, None),
    ],
)
def test_package_manager_decision_on_disk(tmp_path, files, manager):
    files = dict(files)
    files["manage.py"] = "DJANGO_SETTINGS_MODULE\n"
    write_tree(tmp_path, files)
    (app,) = applications(tolvane.scan(tmp_path))
    assert app["dependencies"][0]["package_manager"] == manager


RUFF_ONLY = "[tool.ruff]\nline-length = 100\n"

# name -> (files, package manager, python info, codes among TL202/TL301/TL307/TL700). Each claim
# with the case beside it that must not change.
CLAIMS = {
    "tool_only_pyproject_beside_requirements": (
        {"pyproject.toml": RUFF_ONLY, "requirements.txt": "flask\n"}, "pip", (None, []), []),
    "tool_only_pyproject_alone": (
        {"pyproject.toml": RUFF_ONLY, "manage.py": "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 's')\n"}, "uv",
        (None, []), []),
    "uv_lock_ties_it": (
        {"pyproject.toml": RUFF_ONLY, "requirements.txt": "flask\n", "uv.lock": "version = 1\n"}, "uv",
        (None, []), []),
    "workspace_lock_ties_a_member": (
        {"uv.lock": "version = 1\n", "svc/pyproject.toml": RUFF_ONLY, "svc/requirements.txt": "flask\n"}, "uv",
        (None, []), []),
    "tool_uv_ties_it": (
        {"pyproject.toml": "[tool.uv]\npackage = false\n", "requirements.txt": "flask\n"}, "uv", (None, []), []),
    "empty_dependency_list": (
        {"pyproject.toml": '[project]\nname = "a"\ndependencies = []\n', "requirements.txt": "flask\n"}, "pip",
        (None, []), []),
    "declared_dependencies": (
        {"pyproject.toml": '[project]\nname = "a"\ndependencies = ["flask"]\n', "requirements-dev.txt": "x\n"},
        "uv", (None, []), []),
    "dependency_groups": (
        {"pyproject.toml": '[dependency-groups]\ndev = ["pytest"]\n', "requirements.txt": "flask\n"}, "uv",
        (None, []), ["TL202"]),
    "fastapi_in_extra": (
        {"pyproject.toml": '[project]\nname = "a"\n[project.optional-dependencies]\nserver = ["fastapi"]\n'},
        "uv", (None, []), ["TL301"]),
    "fastapi_in_dev_group_without_uv": (
        {"pyproject.toml": '[project]\nname = "a"\n[dependency-groups]\ndev = ["fastapi"]\n', "Pipfile": ""},
        "pipenv", (None, []), ["TL301", "TL307"]),
    "poetry_project": (
        {"pyproject.toml": '[tool.poetry]\nname = "a"\n[tool.poetry.dependencies]\npython = "^3.11"\n'
                           'flask = "*"\n'},
        "poetry", ("^3.11", []), []),
    "requires_python_wins_over_poetry": (
        {"pyproject.toml": '[project]\nname = "a"\nrequires-python = ">=3.12"\ndependencies = ["flask"]\n'
                           '[tool.poetry.dependencies]\npython = "^3.11"\n'},
        "poetry", (">=3.12", []), []),
    "runtime_txt": (
        {"requirements.txt": "flask\n", "runtime.txt": "python-3.12.1\n"}, "pip",
        (None, [{"source": "runtime.txt", "value": "python-3.12.1"}]), []),
    "runtime_txt_contradicts": (
        {"pyproject.toml": '[project]\nname = "a"\nrequires-python = ">=3.12"\ndependencies = ["flask"]\n',
         "runtime.txt": "python-3.11.9\n"}, "uv",
        (">=3.12", [{"source": "runtime.txt", "value": "python-3.11.9"}]), ["TL700"]),
    "runtime_txt_of_another_language": (
        {"requirements.txt": "flask\n", "runtime.txt": "java-17\n"}, "pip", (None, []), []),
    "runtime_txt_above_the_project_is_not_its_own": (
        {"runtime.txt": "python-3.12.1\n", "svc/requirements.txt": "flask\n"}, "pip", (None, []), []),
}


def claims(result):
    [app] = [a for a in applications(result) if a["python"] is not None]
    [deps] = [d for d in app["dependencies"] if d["ecosystem"] == "python"]
    python = (app["python"]["requires_python"], app["python"]["version_pins"])
    codes = sorted({d["code"] for d in app["diagnostics"]} & {"TL202", "TL301", "TL307", "TL700"})
    return deps["package_manager"], python, codes


@pytest.mark.parametrize("name", sorted(CLAIMS))
def test_claims_rest_on_evidence(tmp_path, name):
    files, manager, python, codes = CLAIMS[name]
    root = write_tree(tmp_path, files)
    scanned = tolvane.scan(root)
    assert claims(scanned) == (manager, python, codes)
    finished, _ = converse_tree(root)
    assert applications(finished) == applications(scanned)


NEXT_APP = {"name": "monitor", "dependencies": {"next": "14.2.0"}}


@pytest.mark.parametrize("files, python_evidence", [
    # One example script in a sub-directory of a Node app shows no Python application.
    ({"package.json": NEXT_APP, "extra/push-examples/python/index.py": "import urllib.request\n"}, None),
    # A manifest without a framework: Python, shown by the manifest.
    ({"package.json": NEXT_APP, "requirements.txt": "requests\n"}, [("marker-file", "requirements.txt")]),
    # Where FastAPI's own discovery would stop says nothing about a Flask project.
    ({"requirements.txt": "flask\n", "app.py": "from flask import Flask\n\napp = Flask(__name__)\n"},
     [("dependency-declared", "requirements.txt")]),
])
def test_python_is_named_only_with_its_evidence(tmp_path, files, python_evidence):
    root = write_tree(tmp_path, files)
    for result in (tolvane.scan(root), converse_tree(root)[0]):
        [app] = result.applications
        python = [t for t in app.technologies if t.name == "python"]
        ecosystems = [d.ecosystem for d in app.dependencies]
        if python_evidence is None:
            assert (python, "python" in ecosystems) == ([], False)
        else:
            assert [(e.kind, e.path) for e in python[0].evidence] == python_evidence
