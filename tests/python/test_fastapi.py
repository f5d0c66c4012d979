"""FastAPI entrypoints through scan, and the same trees through the analyze conversation."""

import json

import pytest

import tolvane
from _trees import converse_tree, write_tree

APP = "from fastapi import FastAPI\n\napp = FastAPI()\n"
DECLARED = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'
UNDECLARED = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["uvicorn"]\n'
SEARCH_TL111 = ("entrypoint {0} is resolvable statically but not discoverable by runtime conventions; "
                'suggest adding `[tool.fastapi] entrypoint = "{0}"` to pyproject.toml')
CONVENTION_STOP = ("conventional entry file exists but binds no app object; production discovery would stop here")


def only_app(result):
    assert len(result.applications) == 1, result.to_json()
    return result.applications[0]


def fastapi_tech(app):
    [tech] = [t for t in app.technologies if t.name == "fastapi"]
    return tech


def evidence(items):
    return [(e.kind, e.path, e.detail) for e in items]


def codes(diagnostics):
    # One bad line may give the parser several errors; each pair counts once.
    return list(dict.fromkeys((d.code, d.path) for d in diagnostics))


# name -> (files, expected). Expected: entrypoint fields (as_string, import_root, source, is_factory) or None,
# the confidence, the fastapi technology's evidence, and the (code, path) pairs among the application's
# diagnostics that this feature raises.
LAYOUTS = {
    "main_py": (
        {"pyproject.toml": DECLARED, "main.py": APP},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")], codes=[])),
    "app_main_package": (
        {"pyproject.toml": DECLARED, "app/__init__.py": "", "app/main.py": APP},
        dict(entrypoint=("app.main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "app/main.py", "`app` bound at module level")], codes=[])),
    "app_main_directory": (
        {"pyproject.toml": DECLARED, "app/main.py": APP},
        dict(entrypoint=("main:app", "app", "inferred", False), confidence="high",
             evidence=[("app-instance", "app/main.py", "`app` bound at module level")], codes=[])),
    "src_package": (
        {"pyproject.toml": DECLARED, "src/shop/__init__.py": "", "src/shop/api/__init__.py": "",
         "src/shop/main.py": APP},
        dict(entrypoint=("shop.main:app", "src", "inferred", False), confidence="medium",
             evidence=[("app-instance", "src/shop/main.py", "`app` bound at module level")],
             codes=[("TL111", "src/shop/main.py")])),
    "factory": (
        {"pyproject.toml": DECLARED,
         "main.py": "from fastapi import FastAPI\n\n\ndef create_app() -> FastAPI:\n    return FastAPI()\n"},
        dict(entrypoint=("main:create_app", ".", "inferred", True), confidence="medium",
             evidence=[("factory-function", "main.py", "`create_app` bound at module level")],
             codes=[("TL112", "main.py")])),
    "reexport": (
        {"pyproject.toml": DECLARED, "server/__init__.py": "from .core import app\n", "server/core.py": APP},
        dict(entrypoint=("server:app", ".", "inferred", False), confidence="medium",
             evidence=[("app-instance", "server/__init__.py", "re-exported from server/core.py")],
             codes=[("TL111", "server/__init__.py")])),
    "two_instances": (
        {"pyproject.toml": DECLARED,
         "main.py": "from fastapi import FastAPI\n\nadmin = FastAPI()\napp = FastAPI()\n"},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level"),
                       ("runner-up-candidate", "main.py", "`admin` also bound to a FastAPI instance")],
             codes=[])),
    "tool_entrypoint": (
        {"pyproject.toml": DECLARED + '\n[tool.fastapi]\nentrypoint = "service.web:application"\n',
         "service/web.py": "from fastapi import FastAPI\napplication = FastAPI()\n", "main.py": APP},
        dict(entrypoint=("service.web:application", ".", "tool-fastapi", False), confidence="high",
             evidence=[("config-entrypoint", "service/web.py",
                        "validated tool-fastapi entrypoint `service.web:application`")],
             codes=[])),
    "tool_entrypoint_fails": (
        {"pyproject.toml": DECLARED + '\n[tool.fastapi]\nentrypoint = "service.web:missing"\n',
         "service/web.py": APP, "main.py": APP},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")],
             codes=[("TL504", None)])),
    "router_only": (
        {"pyproject.toml": DECLARED, "main.py": "from fastapi import APIRouter\n\nrouter = APIRouter()\n"},
        dict(entrypoint=None, confidence="medium", evidence=[], codes=[("TL103", "."), ("TL104", ".")])),
    "syntax_errors_before_app": (
        {"pyproject.toml": DECLARED,
         "main.py": "from fastapi import FastAPI\n\ndef broken(:\n    pass\n\napp = FastAPI()\n"},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")],
             codes=[("TL200", "main.py")])),
    "optional_dependency": (
        {"pyproject.toml": '[project]\nname = "svc"\nversion = "1"\n[project.optional-dependencies]\n'
                           'web = ["fastapi"]\n',
         "main.py": APP},
        # An extra is installable on request: off the path (TL301) but no TL307.
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="medium",
             evidence=[("app-instance", "main.py", "`app` bound at module level")],
             codes=[("TL301", ".")])),
    "subdirectory": (
        {"services/api/pyproject.toml": DECLARED, "services/api/app/main.py": APP, "README.md": "x\n"},
        dict(dir="services/api", entrypoint=("main:app", "services/api/app", "inferred", False),
             confidence="high",
             evidence=[("app-instance", "services/api/app/main.py", "`app` bound at module level")], codes=[])),
    # Where real projects put the app.
    "if_else_settings_switch": (
        {"pyproject.toml": DECLARED,
         "main.py": "import os\nfrom fastapi import FastAPI\n\nif os.environ.get('DEBUG'):\n"
                    "    app = FastAPI(debug=True)\nelse:\n    app = FastAPI()\n"},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")], codes=[])),
    "try_except": (
        {"pyproject.toml": DECLARED,
         "main.py": "import fastapi\n\ntry:\n    import sentry\nexcept ImportError:\n    sentry = None\n"
                    "try:\n    app = fastapi.FastAPI(title=TITLE)\nexcept NameError:\n    app = fastapi.FastAPI()\n"},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")], codes=[])),
    "reexport_in_conventional_file": (
        {"pyproject.toml": DECLARED, "main.py": "from backend.server.app import app  # noqa\n",
         "backend/__init__.py": "", "backend/server/__init__.py": "", "backend/server/app.py": APP},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "re-exported from backend/server/app.py")], codes=[])),
    "reexport_relative_in_app_dir": (
        {"pyproject.toml": DECLARED, "app/main.py": "from .core import app\n", "app/core.py": APP},
        dict(entrypoint=("main:app", "app", "inferred", False), confidence="high",
             evidence=[("app-instance", "app/main.py", "re-exported from app/core.py")], codes=[])),
    "local_return_factory": (
        {"pyproject.toml": DECLARED,
         "main.py": "from fastapi import FastAPI\n\n\ndef create_app():\n    app = FastAPI()\n"
                    "    app.include_router(router)\n    return app\n"},
        dict(entrypoint=("main:create_app", ".", "inferred", True), confidence="medium",
             evidence=[("factory-function", "main.py", "`create_app` bound at module level")],
             codes=[("TL112", "main.py")])),
    "string_annotation_factory": (
        {"pyproject.toml": DECLARED,
         "app.py": "from fastapi import FastAPI\n\n\ndef build() -> 'FastAPI':\n    return make_it()\n"},
        dict(entrypoint=("app:build", ".", "inferred", True), confidence="medium",
             evidence=[("factory-function", "app.py", "`build` bound at module level")],
             codes=[("TL112", "app.py")])),
    "module_level_factory_call": (
        {"pyproject.toml": DECLARED,
         "main.py": "from fastapi import FastAPI\n\n\ndef create_app() -> FastAPI:\n    app = FastAPI()\n"
                    "    return app\n\n\napp = create_app()\n"},
        dict(entrypoint=("main:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "main.py", "`app` bound at module level")], codes=[])),
    "launch_string_in_main_module": (
        {"pyproject.toml": DECLARED,
         "__main__.py": "import uvicorn\n\nuvicorn.run('service.web:application', port=8000)\n",
         "service/web.py": "from fastapi import FastAPI\napplication = FastAPI()\n"},
        dict(entrypoint=("service.web:application", ".", "launch-string", False), confidence="high",
             evidence=[("config-entrypoint", "__main__.py", "uvicorn launched with `service.web:application`"),
                       ("config-entrypoint", "service/web.py",
                        "validated launch-string entrypoint `service.web:application`")],
             codes=[])),
    "launch_string_factory_in_package_main": (
        {"pyproject.toml": DECLARED, "svc/__init__.py": "",
         "svc/__main__.py": "from uvicorn import run\n\nif __name__ == '__main__':\n"
                            "    run('svc.factory:build', factory=True, reload=True)\n",
         "svc/factory.py": "from fastapi import FastAPI\n\n\ndef build():\n    return FastAPI()\n"},
        dict(entrypoint=("svc.factory:build", ".", "launch-string", True), confidence="medium",
             evidence=[("config-entrypoint", "svc/__main__.py", "uvicorn launched with `svc.factory:build`"),
                       ("config-entrypoint", "svc/factory.py",
                        "validated launch-string entrypoint `svc.factory:build`")],
             codes=[])),
    "launch_string_config_before_inference": (
        {"pyproject.toml": DECLARED,
         "main.py": "import uvicorn\nfrom fastapi import FastAPI\n\napp = FastAPI()\n\n\ndef serve():\n"
                    "    uvicorn.Server(uvicorn.Config('main:app', port=80)).run()\n"},
        dict(entrypoint=("main:app", ".", "launch-string", False), confidence="high",
             evidence=[("config-entrypoint", "main.py", "uvicorn launched with `main:app`"),
                       ("config-entrypoint", "main.py", "validated launch-string entrypoint `main:app`")],
             codes=[])),
    "launch_string_in_project_script": (
        {"pyproject.toml": DECLARED + '\n[project.scripts]\nserve = "tools.cli:main"\n',
         "tools/cli.py": "def main():\n    import uvicorn\n    uvicorn.run(app='api_server.core:app')\n",
         "api_server/core.py": APP},
        dict(entrypoint=("api_server.core:app", ".", "launch-string", False), confidence="high",
             evidence=[("config-entrypoint", "tools/cli.py", "uvicorn launched with `api_server.core:app`"),
                       ("config-entrypoint", "api_server/core.py",
                        "validated launch-string entrypoint `api_server.core:app`")],
             codes=[])),
    "launch_string_broken_then_inference": (
        {"pyproject.toml": DECLARED, "__main__.py": "import uvicorn\nuvicorn.run('missing:app')\n",
         "api.py": APP},
        dict(entrypoint=("api:app", ".", "inferred", False), confidence="high",
             evidence=[("app-instance", "api.py", "`app` bound at module level")], codes=[])),
    "launch_string_broken_alone": (
        {"pyproject.toml": DECLARED, "__main__.py": "import uvicorn\nuvicorn.run('missing:app')\n"},
        dict(entrypoint=None, confidence="medium", evidence=[], codes=[("TL503", None), ("TL103", ".")])),
    "wider_search_deep_module": (
        {"pyproject.toml": DECLARED, "pkg/__init__.py": "", "pkg/api/__init__.py": "", "pkg/api/v1/__init__.py": "",
         "pkg/api/v1/service.py": APP, "pkg/api/v1/util.py": "X = 1\n"},
        dict(entrypoint=("pkg.api.v1.service:app", ".", "inferred", False), confidence="medium",
             evidence=[("app-instance", "pkg/api/v1/service.py", "`app` bound at module level")],
             codes=[("TL111", "pkg/api/v1/service.py")])),
    "wider_search_ranks_candidates": (
        {"pyproject.toml": DECLARED, "src/pkg/__init__.py": "", "src/pkg/web/__init__.py": "",
         "src/pkg/web/zeta.py": APP, "src/pkg/web/asgi.py": APP, "src/pkg/web/server.py": APP,
         "src/pkg/web/alpha.py": APP, "src/pkg/deep/__init__.py": "", "src/pkg/deep/er/__init__.py": "",
         "src/pkg/deep/er/main.py": APP},
        dict(entrypoint=("pkg.web.server:app", "src", "inferred", False), confidence="medium",
             # The runner-ups in the order the search read them.
             evidence=[("app-instance", "src/pkg/web/server.py", "`app` bound at module level"),
                       ("runner-up-candidate", "src/pkg/web/alpha.py",
                        "`pkg.web.alpha:app` also bound to a FastAPI instance"),
                       ("runner-up-candidate", "src/pkg/web/asgi.py",
                        "`pkg.web.asgi:app` also bound to a FastAPI instance"),
                       ("runner-up-candidate", "src/pkg/web/zeta.py",
                        "`pkg.web.zeta:app` also bound to a FastAPI instance"),
                       ("runner-up-candidate", "src/pkg/deep/er/main.py",
                        "`pkg.deep.er.main:app` also bound to a FastAPI instance")],
             codes=[("TL111", "src/pkg/web/server.py")])),
}

FEATURE_CODES = {"TL103", "TL104", "TL111", "TL112", "TL200", "TL301", "TL307", "TL503", "TL504", "TL505"}


@pytest.mark.parametrize("name", sorted(LAYOUTS))
def test_layout_through_scan(tmp_path, name):
    files, want = LAYOUTS[name]
    result = tolvane.scan(write_tree(tmp_path, files))
    app = only_app(result)
    assert app.application_dir == want.get("dir", ".")
    tech = fastapi_tech(app)
    assert tech.role == "primary"
    assert tech.confidence == want["confidence"]
    if want["entrypoint"] is None:
        assert app.entrypoint is None
    else:
        ep = app.entrypoint
        as_string, import_root, source, is_factory = want["entrypoint"]
        assert (ep.kind, ep.as_string, ep.import_root, ep.source, ep.is_factory) == (
            "asgi", as_string, import_root, source, is_factory)
        assert ep.as_string == f"{ep.module}:{ep.attribute}"
    assert evidence(tech.evidence) == want["evidence"]
    assert [c for c in codes(app.diagnostics) if c[0] in FEATURE_CODES] == want["codes"]
    # Every application diagnostic also reaches the top-level list.
    document = json.loads(result.to_json())
    for d in document["applications"][0]["diagnostics"]:
        assert d in document["diagnostics"]


def test_search_and_factory_messages(tmp_path):
    app = only_app(tolvane.scan(write_tree(tmp_path / "s", LAYOUTS["src_package"][0])))
    [tl111] = [d for d in app.diagnostics if d.code == "TL111"]
    assert (tl111.severity, tl111.message) == ("info", SEARCH_TL111.format("shop.main:app"))
    app = only_app(tolvane.scan(write_tree(tmp_path / "f", LAYOUTS["factory"][0])))
    [tl112] = [d for d in app.diagnostics if d.code == "TL112"]
    assert tl112.message == ("factory-only entrypoint `main:create_app`: convention-based runners "
                             "(fastapi run) call instances, not factories")


def test_syntax_error_position_matches_cpython(tmp_path):
    files = LAYOUTS["syntax_errors_before_app"][0]
    with pytest.raises(SyntaxError) as cpython:
        compile(files["main.py"], "main.py", "exec")
    app = only_app(tolvane.scan(write_tree(tmp_path, files)))
    errors = [d for d in app.diagnostics if d.code == "TL200"]
    assert errors and all(d.span is not None for d in errors)
    assert errors[0].span.start_line == cpython.value.lineno
    assert errors[0].message.startswith("Python syntax error: ")


def test_router_only_keeps_the_convention_evidence(tmp_path):
    app = only_app(tolvane.scan(write_tree(tmp_path, LAYOUTS["router_only"][0])))
    assert ("filename-convention", "main.py", CONVENTION_STOP) in evidence(app.evidence)
    messages = {d.code: d.message for d in app.diagnostics}
    assert messages["TL103"] == "fastapi dependency declared but no app object found"
    assert messages["TL104"] == "APIRouter usage found but no FastAPI app (router-only)"


OVERRIDE_TREE = {"pyproject.toml": DECLARED + '\n[tool.fastapi]\nentrypoint = "service.web:application"\n',
                 "service/web.py": "from fastapi import FastAPI\napplication = FastAPI()\nhandler = wrap(application)\n",
                 "main.py": APP}


@pytest.mark.parametrize("override,as_string,source,codes_wanted", [
    ("service.web:application", "service.web:application", "hint", []),
    ("service.web:handler", "service.web:handler", "hint", [("TL505", "service/web.py")]),
    # Failing overrides fall back to the tool entrypoint, their diagnostics kept.
    ("service:application", "service.web:application", "tool-fastapi", [("TL503", None)]),
    ("service.web:nothing", "service.web:application", "tool-fastapi", [("TL504", None)]),
    ("main", "service.web:application", "tool-fastapi", [("TL503", None)]),
])
def test_override(tmp_path, override, as_string, source, codes_wanted):
    result = tolvane.scan(write_tree(tmp_path, OVERRIDE_TREE), entrypoint=override)
    app = only_app(result)
    assert (app.entrypoint.as_string, app.entrypoint.source) == (as_string, source)
    assert [c for c in codes(app.diagnostics) if c[0] in FEATURE_CODES] == codes_wanted
    for d in app.diagnostics:
        if d.code in ("TL503", "TL504"):
            assert f"`{override}`" in d.message
    # analyze takes no override: the conversation ends with the tool entrypoint, as a scan without one does.
    conversed, _ = converse(tmp_path, ["*.py"])
    plain = tolvane.scan(tmp_path)
    assert applications(conversed) == applications(plain)
    assert only_app(plain).entrypoint.source == "tool-fastapi"


def converse(root, patterns):
    """Plays the caller of analyze(), with script patterns, until the result is complete."""
    return converse_tree(root, hints={"script_patterns": patterns})


def applications(result):
    return json.loads(result.to_json())["applications"]


@pytest.mark.parametrize("name", sorted(LAYOUTS))
def test_conversation_matches_scan(tmp_path, name):
    root = write_tree(tmp_path, LAYOUTS[name][0])
    result, supplied = converse(root, ["*.py"])
    assert result.completeness == "complete"
    assert applications(result) == applications(tolvane.scan(root))
    # Only what the analysis needed was asked for.
    assert "README.md" not in supplied


def test_conversation_without_patterns_asks_for_the_convention_file(tmp_path):
    # No caller pattern names main.py, yet the search reads it: it is asked
    # for, and the conversation ends where a scan does.
    root = write_tree(tmp_path, LAYOUTS["main_py"][0])
    result, supplied = converse(root, [])
    assert sorted(supplied) == ["main.py", "pyproject.toml"]
    assert only_app(result).entrypoint.as_string == "main:app"
    assert applications(result) == applications(tolvane.scan(root))


def test_conversation_asks_for_entrypoint_modules_without_patterns(tmp_path):
    # A tool entrypoint lets the inventory ask for exactly its module (and the
    # top-level modules, read for inline script metadata).
    root = write_tree(tmp_path, LAYOUTS["tool_entrypoint"][0])
    result, supplied = converse(root, [])
    assert sorted(supplied) == ["main.py", "pyproject.toml", "service/web.py"]
    assert applications(result) == applications(tolvane.scan(root))


def test_conversation_without_declared_dependency(tmp_path):
    # On disk the app is found at low confidence; an inventory is not
    # searched for a project that does not declare FastAPI (its top-level
    # modules are read only for inline script metadata).
    root = write_tree(tmp_path, {"pyproject.toml": UNDECLARED, "main.py": APP, "pkg/main.py": APP})
    scanned = only_app(tolvane.scan(root))
    assert fastapi_tech(scanned).confidence == "low"
    assert scanned.entrypoint.as_string == "main:app"
    result, supplied = converse(root, ["*.py"])
    assert sorted(supplied) == ["main.py", "pyproject.toml"]
    assert result.applications == []
    assert [d.code for d in result.diagnostics] == ["TL102"]


def test_conversation_hints_widen_the_search(tmp_path):
    # A module that is neither conventional nor in a package is found only
    # through the caller's hints.
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "service/server.py": APP, "tools/gen.py": "x = 1\n"})
    scanned = only_app(tolvane.scan(root))
    assert scanned.entrypoint is None
    result, supplied = converse(root, ["server.py"])
    assert "tools/gen.py" not in supplied
    app = only_app(result)
    assert (app.entrypoint.as_string, app.entrypoint.import_root) == ("server:app", "service")
    assert fastapi_tech(app).confidence == "medium"
    assert [c for c in codes(app.diagnostics) if c[0] in FEATURE_CODES] == [("TL111", "service/server.py")]


POETRY_PROJECT = ('[tool.poetry]\nname = "svc"\nversion = "1"\n\n[tool.poetry.dependencies]\npython = "^3.11"\n'
                  '{main}\n[tool.poetry.group.dev.dependencies]\n{dev}\n{build}')


@pytest.mark.parametrize("backend, main, dev, codes_wanted, confidence", [
    # Poetry's backend builds the project with its main dependencies: pip and uv install them.
    ("poetry.core.masonry.api", 'fastapi = "^0.110"', "", [], "high"),
    ("poetry.masonry.api", 'fastapi = "^0.110"', "", [], "high"),
    # Without it, nothing reads [tool.poetry.dependencies].
    ("setuptools.build_meta", 'fastapi = "^0.110"', "",
     [("TL301", "."), ("TL307", ".")], "medium"),
    (None, 'fastapi = "^0.110"', "", [("TL301", "."), ("TL307", ".")], "medium"),
    ("poetry.core.masonry.api.extra", 'fastapi = "^0.110"', "", [("TL301", "."), ("TL307", ".")], "medium"),
    # The backend installs the main group only.
    ("poetry.core.masonry.api", "", 'fastapi = "^0.110"', [("TL301", "."), ("TL307", ".")], "medium"),
])
def test_poetry_backend_puts_main_dependencies_on_the_install_path(tmp_path, backend, main, dev, codes_wanted,
                                                                     confidence):
    build = f'[build-system]\nrequires = ["poetry-core"]\nbuild-backend = "{backend}"\n' if backend else ""
    pyproject = POETRY_PROJECT.format(main=main, dev=dev, build=build)
    root = write_tree(tmp_path, {"pyproject.toml": pyproject, "main.py": APP})
    app = only_app(tolvane.scan(root))
    assert [c for c in codes(app.diagnostics) if c[0] in FEATURE_CODES] == codes_wanted
    assert fastapi_tech(app).confidence == confidence
    # [tool.poetry] declares the project: no TL202; its python is the requirement.
    assert "TL202" not in [c[0] for c in codes(app.diagnostics)]
    assert app.python.requires_python == "^3.11"


@pytest.mark.parametrize("fillers, found", [(498, True), (499, False)])
def test_wider_search_reads_at_most_500_modules(tmp_path, fillers, found):
    # pkg/__init__.py and the fillers come first by path; with 498 fillers the
    # app module is the 500th read, with 499 the 501st.
    files = {"pyproject.toml": DECLARED, "pkg/__init__.py": "", "pkg/zz_app.py": APP}
    files.update({f"pkg/m{i:03}.py": "X = 1\n" for i in range(fillers)})
    app = only_app(tolvane.scan(write_tree(tmp_path, files)))
    if found:
        assert app.entrypoint.as_string == "pkg.zz_app:app"
    else:
        assert app.entrypoint is None
        assert ("TL103", ".") in codes(app.diagnostics)


def test_hint_never_reaches_into_another_application(tmp_path):
    # The telemetry service's app matches the caller's pattern, but it is
    # that application's entrypoint, not the root's.
    root = write_tree(tmp_path, {
        "pyproject.toml": DECLARED,
        "telemetry/requirements.txt": "fastapi\n",
        "telemetry/server.py": APP,
    })
    result, _ = converse(root, ["server.py"])
    by_dir = {a.application_dir: a for a in result.applications}
    assert by_dir["."].entrypoint is None
    assert ("TL103", ".") in codes(by_dir["."].diagnostics)
    assert (by_dir["telemetry"].entrypoint.as_string, by_dir["telemetry"].entrypoint.import_root) == (
        "server:app", "telemetry")


def test_wider_search_skips_another_applications_package(tmp_path):
    root = write_tree(tmp_path, {
        "pyproject.toml": DECLARED,
        "svc/__init__.py": "",
        "svc/requirements.txt": "fastapi\n",
        "svc/deep/__init__.py": "",
        "svc/deep/web.py": APP,
    })
    by_dir = {a.application_dir: a for a in tolvane.scan(root).applications}
    assert by_dir["."].entrypoint is None
    assert by_dir["svc"].entrypoint.as_string == "deep.web:app"
    converse_result, _ = converse(root, ["*.py"])
    assert applications(converse_result) == applications(tolvane.scan(root))


def test_launch_string_only_for_a_declared_project(tmp_path):
    # Without a FastAPI declaration the launch code is not taken at its word.
    root = write_tree(tmp_path, {"pyproject.toml": UNDECLARED,
                                 "__main__.py": "import uvicorn\nuvicorn.run('service.web:app')\n",
                                 "service/web.py": APP, "main.py": APP})
    app = only_app(tolvane.scan(root))
    assert (app.entrypoint.as_string, app.entrypoint.source) == ("main:app", "inferred")
