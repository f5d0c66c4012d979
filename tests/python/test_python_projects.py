"""Python repositories end to end through scan and analyze."""
import json
import pathlib
import shutil

import pytest

import tolvane
from _trees import inventory, write_tree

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
    assert doc["status"] == "complete"
    assert doc["completeness"] == "complete"
    assert doc["diagnostics"] == []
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
            "diagnostics": [],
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
    assert app["python"] == {"requires_python": None, "version_pins": [{"source": ".tool-versions", "value": "3.11.6"}]}
    # A Poetry project keeps its metadata outside [project], which TL202 notes.
    tl202 = {
        "code": "TL202",
        "severity": "warning",
        "message": "pyproject.toml has no [project] table (and is not a workspace root)",
        "path": "pyproject.toml",
        "span": None,
    }
    assert app["diagnostics"] == [tl306, tl202]
    assert json.loads(result.to_json())["diagnostics"] == [tl306, tl202]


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
        # Each manifest fault gets its diagnostic and nothing raises.
        ({"pyproject.toml": "[project\n", "requirements.txt": "flask\n"}, ["TL201"]),
        ({"pyproject.toml": b"[project]\nname = '\xff'\n", "requirements.txt": "flask\n"}, ["TL801"]),
        ({"pyproject.toml": "a" + ".a" * 40000 + " = 1\n", "requirements.txt": "flask\n"}, ["TL201"]),
        ({"pyproject.toml": "[tool.black]\n", "requirements.txt": "flask\n"}, ["TL202"]),
        (
            {"pyproject.toml": "[project]\ndependencies = ['flask']\nrequires-python = '>=3.12'\n",
             "requirements.txt": "flask\n", ".python-version": "3.11\n"},
            ["TL300", "TL700"],
        ),
        ({"requirements.txt": "-r requirements.txt\n" + "\\\n" * 1000 + "flask\n", "Pipfile": "[[["}, ["TL306"]),
        ({"requirements.txt": "django\nflask\n"}, ["TL101"]),
    ],
)
def test_bad_manifests_give_their_diagnostics(tmp_path, files, codes):
    write_tree(tmp_path, files)
    result = tolvane.scan(tmp_path)
    (app,) = applications(result)
    assert sorted(d["code"] for d in app["diagnostics"]) == codes


@pytest.mark.parametrize("pyproject, code, completeness", [
    ("[project\n", "TL201", "partial"),
    ("[project]\nname = 'api'\n", None, "complete"),
])
def test_an_unparsable_pyproject_leaves_only_an_inventory_result_partial(tmp_path, pyproject, code, completeness):
    write_tree(tmp_path, {"pyproject.toml": pyproject, "requirements.txt": "flask\n"})
    files, contents = inventory(tmp_path)
    scanned, analyzed = tolvane.scan(tmp_path), tolvane.analyze(files, contents)
    assert [d.code for d in analyzed.diagnostics] == [d.code for d in scanned.diagnostics]
    assert (code in {d.code for d in scanned.diagnostics}) == (code is not None)
    assert (scanned.completeness, analyzed.completeness) == ("complete", completeness)


def test_project_without_framework_is_no_application(tmp_path):
    write_tree(tmp_path, {"requirements.txt": "requests\n", "worker/pyproject.toml": "[tool.uv.workspace]\n"})
    doc = json.loads(tolvane.scan(tmp_path).to_json())
    assert doc["applications"] == []
    assert [d["code"] for d in doc["diagnostics"]] == ["TL102"]


def test_oversized_pyproject_is_tl801_with_the_callers_cap(tmp_path):
    files = [{"path": "pyproject.toml", "size": 5000}, {"path": "requirements.txt", "size": 6}]
    result = tolvane.analyze(files, {"pyproject.toml": b"x" * 5000, "requirements.txt": b"flask\n"}, max_file_bytes=4096)
    (app,) = applications(result)
    assert [(d["code"], d["message"]) for d in app["diagnostics"]] == [
        ("TL801", "filesystem entry was omitted: pyproject.toml is unreadable, non-UTF-8, or exceeds the 4096-byte parse cap")
    ]


def test_pending_pyproject_is_requested_not_reported(tmp_path):
    files = [{"path": "pyproject.toml", "size": 10}, {"path": "requirements.txt", "size": 6}]
    result = tolvane.analyze(files, {"requirements.txt": b"flask\n"})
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
