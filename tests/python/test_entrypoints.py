"""Entrypoints named by a Procfile and found for Django and Flask applications, through scan and through the
analyze conversation, and the start command the report prints for them."""

import json

import pytest

import tolvane
from tolvane._formats import View, render_report
from _trees import converse_tree, inventory, write_tree

FLASK_REQ = "flask>=3\ngunicorn\n"
DJANGO_REQ = "django>=5\ngunicorn\n"
FLASK_APP = "from flask import Flask\n\napp = Flask(__name__)\n"
FACTORY = "from flask import Flask\n\n\ndef create_app(config=None):\n    app = Flask(__name__)\n    return app\n"
MANAGE = ("import os\nimport sys\n\n\ndef main():\n    os.environ.setdefault('DJANGO_SETTINGS_MODULE', '{}')\n"
          "    from django.core.management import execute_from_command_line\n"
          "    execute_from_command_line(sys.argv)\n\n\nif __name__ == '__main__':\n    main()\n")
WSGI = ("import os\nfrom django.core.wsgi import get_wsgi_application\n\n"
        "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'mysite.settings')\napplication = get_wsgi_application()\n")
ASGI = "from django.core.asgi import get_asgi_application\n\napplication = get_asgi_application()\n"
FASTAPI_APP = "from fastapi import FastAPI\n\napp = FastAPI()\n"


def startproject(name="mysite", settings="", **more):
    """The files django-admin startproject writes, with `settings` as the settings module's text."""
    tree = {"requirements.txt": DJANGO_REQ, "manage.py": MANAGE.format(name + ".settings"),
            f"{name}/__init__.py": "", f"{name}/settings.py": settings or "DEBUG = False\n",
            f"{name}/wsgi.py": WSGI, f"{name}/asgi.py": ASGI, f"{name}/urls.py": "urlpatterns = []\n"}
    tree.update(more)
    return tree


def fields(ep):
    return None if ep is None else (ep.kind, ep.as_string, ep.import_root, ep.source, ep.is_factory)


# name -> (files, framework, entrypoint fields or None, confidence, (code, path) pairs this feature raises)
CASES = {
    # FLASK_APP as the Flask CLI reads it, before Flask's own discovery.
    "flaskenv_module_and_name": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": "# dev\nFLASK_APP=flasky:application\nFLASK_DEBUG=1\n",
         "flasky.py": FLASK_APP.replace("app =", "application ="), "app.py": FLASK_APP},
        "flask", ("wsgi", "flasky:application", ".", "flask-env", False), "high", []),
    "flaskenv_factory_call": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": "export FLASK_APP='service:create_app(\"dev\")'\n",
         "service/__init__.py": FACTORY},
        "flask", ("wsgi", "service:create_app", ".", "flask-env", True), "medium", []),
    "flaskenv_file_path_found_as_flask_would": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": 'FLASK_APP="web/server.py"  # the app\n',
         "web/server.py": FLASK_APP},
        "flask", ("wsgi", "server:app", "web", "flask-env", False), "high", []),
    "dotenv_wins_over_flaskenv": (
        {"requirements.txt": FLASK_REQ, ".env": "SECRET=x\nFLASK_APP=one\n", ".flaskenv": "FLASK_APP=two\n",
         "one.py": FLASK_APP, "two.py": FLASK_APP},
        "flask", ("wsgi", "one:app", ".", "flask-env", False), "high", []),
    "dotenv_without_flask_app_leaves_flaskenv": (
        {"requirements.txt": FLASK_REQ, ".env": "SECRET=x\n", ".flaskenv": "FLASK_APP=two\n",
         "two.py": FLASK_APP, "app.py": FLASK_APP},
        "flask", ("wsgi", "two:app", ".", "flask-env", False), "high", []),
    "flaskenv_missing_module_falls_back": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": "FLASK_APP=gone\n", "app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", [("TL503", None)]),
    "flaskenv_missing_name": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": "FLASK_APP=app:nothing\n", "app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", [("TL504", None)]),
    "flaskenv_escaping_path_refused": (
        {"requirements.txt": FLASK_REQ, ".flaskenv": "FLASK_APP=../outside.py\n", "app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", [("TL503", None)]),
    # Procfile forms
    "procfile_options_with_values": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: gunicorn -k gevent -b 0.0.0.0:$PORT --workers=3 flasky:app\n",
         "flasky.py": "import os\nfrom app import create_app\n\napp = create_app(os.getenv('FLASK_CONFIG'))\n",
         "app/__init__.py": FACTORY},
        "flask", ("wsgi", "flasky:app", ".", "procfile", False), "high", []),
    "procfile_chain_and_factory_call": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: flask db upgrade && gunicorn 'app:create_app()'\n",
         "app.py": FACTORY},
        "flask", ("wsgi", "app:create_app", ".", "procfile", True), "medium", []),
    "procfile_star_reexport": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: gunicorn server:app\n",
         "server/__init__.py": "from .core import *\n", "server/core.py": FLASK_APP},
        "flask", ("wsgi", "server:app", ".", "procfile", False), "high", []),
    "procfile_all_excludes": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: gunicorn server:app\n",
         "server/__init__.py": "from .core import *\n",
         "server/core.py": "__all__ = ['other']\n" + FLASK_APP + "other = 1\n"},
        "flask", None, "high", [("TL504", None), ("TL106", ".")]),
    "procfile_module_missing_falls_back": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: gunicorn wsgi:app\n", "app.py": FLASK_APP},
        # The Procfile named the missing module, and says otherwise than the app found.
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", [("TL503", "Procfile"), ("TL506", "Procfile")]),
    "procfile_cd": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: cd backend && gunicorn --chdir api app:app\n",
         "backend/api/app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", "backend/api", "procfile", False), "high", []),
    "procfile_fastapi_uvicorn_workers": (
        {"requirements.txt": "fastapi\nuvicorn\ngunicorn\n",
         "Procfile": "web: gunicorn -k uvicorn.workers.UvicornWorker service.web:api\n",
         "service/__init__.py": "", "service/web.py": FASTAPI_APP.replace("app =", "api =")},
        "fastapi", ("asgi", "service.web:api", ".", "procfile", False), "high", []),
    "procfile_fastapi_factory": (
        {"requirements.txt": "fastapi\nuvicorn\n", "Procfile": "web: uvicorn --factory --port $PORT main:build\n",
         "main.py": "from fastapi import FastAPI\n\n\ndef build():\n    return FastAPI()\n"},
        "fastapi", ("asgi", "main:build", ".", "procfile", True), "medium", []),
    "procfile_unknown_attribute_warns": (
        {"requirements.txt": FLASK_REQ, "Procfile": "web: waitress-serve --port=$PORT app:wrapped\n",
         "app.py": FLASK_APP + "wrapped = app.wsgi_app\n"},
        "flask", ("wsgi", "app:wrapped", ".", "procfile", False), "high", [("TL505", "app.py")]),
    "procfile_django": (
        startproject(**{"Procfile": "web: python manage.py migrate && gunicorn mysite.wsgi --log-file -\n"}),
        "django", ("wsgi", "mysite.wsgi:application", ".", "procfile", False), "high", []),
    "procfile_daphne": (
        startproject(**{"Procfile": "web: daphne -b 0.0.0.0 -p $PORT mysite.asgi:application\n"}),
        "django", ("asgi", "mysite.asgi:application", ".", "procfile", False), "high", []),
    # Django
    "django_wsgi_application": (
        startproject(settings="WSGI_APPLICATION = 'mysite.wsgi.application'\n"),
        "django", ("wsgi", "mysite.wsgi:application", ".", "django-settings", False), "high", []),
    # The helper reached through its module, aliased or dotted in full: no TL505.
    "django_module_alias": (
        startproject(**{"Procfile": "web: gunicorn mysite.wsgi\n",
                        "mysite/wsgi.py": "import django.core.wsgi as w\n\napplication = w.get_wsgi_application()\n"}),
        "django", ("wsgi", "mysite.wsgi:application", ".", "procfile", False), "high", []),
    "django_module_dotted": (
        startproject(**{"Procfile": "web: gunicorn mysite.wsgi\n",
                        "mysite/wsgi.py": "import django.core.wsgi\n\n"
                                          "application = django.core.wsgi.get_wsgi_application()\n"}),
        "django", ("wsgi", "mysite.wsgi:application", ".", "procfile", False), "high", []),
    # A call through a name that is no imported module stays unrecognised.
    "django_call_on_a_local": (
        startproject(**{"Procfile": "web: gunicorn mysite.wsgi\n",
                        "mysite/wsgi.py": "w = object()\napplication = w.get_wsgi_application()\n"}),
        "django", ("wsgi", "mysite.wsgi:application", ".", "procfile", False), "high",
        [("TL505", "mysite/wsgi.py")]),
    "django_without_setting": (
        startproject(),
        "django", ("wsgi", "mysite.wsgi:application", ".", "inferred", False), "high", []),
    "django_setting_elsewhere": (
        startproject(settings="WSGI_APPLICATION = 'mysite.serve.handler'\n",
                     **{"mysite/serve.py": "from django.core.wsgi import get_wsgi_application\n"
                                           "handler = get_wsgi_application()\n"}),
        "django", ("wsgi", "mysite.serve:handler", ".", "django-settings", False), "high", []),
    "django_settings_package": (
        {"requirements.txt": DJANGO_REQ, "manage.py": MANAGE.format("config.settings"),
         "config/__init__.py": "", "config/settings/__init__.py": "from .base import *\n",
         "config/settings/base.py": "WSGI_APPLICATION = 'config.wsgi.application'\n", "config/wsgi.py": WSGI},
        "django", ("wsgi", "config.wsgi:application", ".", "inferred", False), "high", []),
    "django_settings_package_module": (
        {"requirements.txt": DJANGO_REQ, "manage.py": MANAGE.format("config.settings.production"),
         "config/__init__.py": "", "config/settings/__init__.py": "",
         "config/settings/production.py": "from .base import *\nWSGI_APPLICATION = 'config.wsgi.application'\n",
         "config/wsgi.py": WSGI},
        "django", ("wsgi", "config.wsgi:application", ".", "django-settings", False), "high", []),
    "django_asgi_project": (
        startproject(**{"requirements.txt": "django>=5\nuvicorn[standard]\n"}),
        "django", ("asgi", "mysite.asgi:application", ".", "inferred", False), "high", []),
    "django_asgi_setting": (
        startproject(settings="ASGI_APPLICATION = 'mysite.routing.application'\n",
                     **{"requirements.txt": "django\nchannels\ndaphne\n",
                        "mysite/routing.py": "from channels.routing import ProtocolTypeRouter\n"
                                             "application = ProtocolTypeRouter({})\n"}),
        "django", ("asgi", "mysite.routing:application", ".", "django-settings", False), "high", []),
    "django_asgi_and_wsgi_servers": (
        startproject(**{"requirements.txt": "django\nuvicorn\ngunicorn\n"}),
        "django", ("wsgi", "mysite.wsgi:application", ".", "inferred", False), "high", []),
    "django_in_subdirectory": (
        {"requirements.txt": DJANGO_REQ, "src/manage.py": MANAGE.format("shop.settings"),
         "src/shop/__init__.py": "", "src/shop/settings.py": "WSGI_APPLICATION = 'shop.wsgi.application'\n",
         "src/shop/wsgi.py": WSGI},
        "django", ("wsgi", "shop.wsgi:application", "src", "django-settings", False), "high", []),
    "django_marker_only": (
        {"setup.cfg": "", "requirements.txt": "gunicorn\n", "manage.py": MANAGE.format("site1.settings"),
         "site1/__init__.py": "", "site1/settings.py": "", "site1/wsgi.py": WSGI},
        "django", ("wsgi", "site1.wsgi:application", ".", "inferred", False), "low", []),
    "django_template": (
        {"requirements.txt": DJANGO_REQ, "manage.py": MANAGE.format("{{ project_name }}.settings"),
         "project_name/__init__.py": "", "project_name/wsgi.py": WSGI},
        "django", None, "high", [("TL106", ".")]),
    "django_no_wsgi_module": (
        startproject(**{"mysite/wsgi.py": "import os\n"}),
        "django", None, "high", [("TL106", ".")]),
    # Flask
    "flask_wsgi_py": (
        {"requirements.txt": FLASK_REQ, "wsgi.py": "from myapp import app\n", "myapp/__init__.py": FLASK_APP,
         "app.py": "from flask import Flask\nother = Flask('other')\n"},
        "flask", ("wsgi", "wsgi:app", ".", "inferred", False), "high", []),
    "flask_app_py": (
        {"requirements.txt": FLASK_REQ, "app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", []),
    "flask_application_name": (
        {"requirements.txt": FLASK_REQ, "app.py": "import flask\napplication = flask.Flask(__name__)\n"},
        "flask", ("wsgi", "app:application", ".", "inferred", False), "high", []),
    "flask_single_instance": (
        {"requirements.txt": FLASK_REQ, "app.py": "from flask import Flask\nserver = Flask(__name__)\n"},
        "flask", ("wsgi", "app:server", ".", "inferred", False), "high", []),
    "flask_app_from_local_factory": (
        {"requirements.txt": FLASK_REQ, "app.py": FACTORY + "\napp = create_app()\n"},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "high", []),
    "flask_factory": (
        {"requirements.txt": FLASK_REQ, "app.py": FACTORY},
        "flask", ("wsgi", "app:create_app", ".", "inferred", True), "medium", []),
    "flask_package_factory": (
        {"pyproject.toml": '[project]\nname = "flaskr"\nversion = "1"\ndependencies = ["flask"]\n',
         "flaskr/__init__.py": FACTORY.replace("create_app", "make_app"), "flaskr/db.py": "",
         "tests/test_app.py": "from flaskr import make_app\n"},
        "flask", ("wsgi", "flaskr:make_app", ".", "inferred", True), "low", []),
    "flask_src_package": (
        {"requirements.txt": FLASK_REQ, "src/shop/__init__.py": "", "src/shop/app.py": FLASK_APP},
        "flask", ("wsgi", "shop.app:app", "src", "inferred", False), "medium", []),
    "flask_star_reexport": (
        {"requirements.txt": FLASK_REQ, "wsgi.py": "from server.main import *\n",
         "server/__init__.py": "", "server/main.py": FLASK_APP},
        "flask", ("wsgi", "wsgi:app", ".", "inferred", False), "high", []),
    "flask_second_conventional_file": (
        {"requirements.txt": FLASK_REQ, "wsgi.py": "import os\n", "app.py": FLASK_APP},
        "flask", ("wsgi", "app:app", ".", "inferred", False), "medium", []),
    "flask_nothing_found": (
        {"requirements.txt": FLASK_REQ, "views.py": FLASK_APP, "app.py": "from flask import Flask\n"},
        "flask", None, "high", [("TL106", ".")]),
}
FEATURE_CODES = {"TL106", "TL503", "TL504", "TL505", "TL506"}


def only_app(result):
    assert len(result.applications) == 1, result.to_json()
    return result.applications[0]


def technology(app, name):
    [tech] = [t for t in app.technologies if t.role == "primary"]
    assert tech.name == name
    return tech


def applications(result):
    return json.loads(result.to_json())["applications"]


@pytest.mark.parametrize("name", sorted(CASES))
def test_entrypoint_through_scan(tmp_path, name):
    files, framework, entrypoint, confidence, codes = CASES[name]
    app = only_app(tolvane.scan(write_tree(tmp_path, files)))
    assert fields(app.entrypoint) == entrypoint
    assert technology(app, framework).confidence == confidence
    raised = list(dict.fromkeys((d.code, d.path) for d in app.diagnostics if d.code in FEATURE_CODES))
    assert raised == codes
    assert not [d for d in app.diagnostics if d.code == "TL200"]


@pytest.mark.parametrize("name", sorted(CASES))
def test_conversation_matches_scan(tmp_path, name):
    root = write_tree(tmp_path, CASES[name][0])
    result, supplied = converse_tree(root)
    assert result.completeness == "complete"
    assert applications(result) == applications(tolvane.scan(root))
    # Tests and modules nothing imports are never asked for (top-level ones
    # are, for their inline script metadata).
    assert not [p for p in supplied if p.startswith("tests/") or p == "mysite/urls.py"]


def test_procfile_is_application_configuration(tmp_path):
    root = write_tree(tmp_path, CASES["procfile_options_with_values"][0])
    files, _ = inventory(root)
    contents = {"requirements.txt": FLASK_REQ.encode()}
    requests = {r.path: (r.reason, r.priority) for r in tolvane.analyze(files, contents).file_requests}
    assert requests["Procfile"] == ("application configuration", 30)


def test_reexport_evidence_names_the_binding_module(tmp_path):
    app = only_app(tolvane.scan(write_tree(tmp_path, CASES["flask_wsgi_py"][0])))
    evidence = [(e.kind, e.path, e.detail) for e in technology(app, "flask").evidence]
    assert evidence == [("app-instance", "wsgi.py", "re-exported from myapp/__init__.py")]
    app = only_app(tolvane.scan(write_tree(tmp_path / "s", CASES["django_wsgi_application"][0])))
    evidence = [(e.kind, e.path, e.detail) for e in technology(app, "django").evidence]
    assert evidence == [
        ("config-entrypoint", "mysite/settings.py", 'WSGI_APPLICATION = "mysite.wsgi.application" in the settings'),
        ("app-instance", "mysite/wsgi.py", "`application` bound at module level")]


def test_project_as_a_subdirectory_keeps_its_own_manage_py(tmp_path):
    # A directory with its own manifest is a project of its own: the root's Django search does not take it.
    root = write_tree(tmp_path, {"requirements.txt": DJANGO_REQ,
                                 **{"svc/" + p: c for p, c in startproject().items()}})
    result = tolvane.scan(root)
    assert [(a.application_dir, fields(a.entrypoint)) for a in result.applications] == [
        (".", None), ("svc", ("wsgi", "mysite.wsgi:application", "svc", "inferred", False))]


# Without a Procfile, FastAPI keeps its own rules; a Procfile in a project that does not declare FastAPI names
# nothing for it.
def test_fastapi_undeclared_ignores_the_procfile(tmp_path):
    root = write_tree(tmp_path, {"requirements.txt": "gunicorn\n", "Procfile": "web: gunicorn other:app\n",
                                 "main.py": FASTAPI_APP, "other.py": FASTAPI_APP})
    app = only_app(tolvane.scan(root))
    assert fields(app.entrypoint) == ("asgi", "main:app", ".", "inferred", False)


@pytest.mark.parametrize("name,line", [
    ("procfile_options_with_values", "start         gunicorn -k gevent -b 0.0.0.0:$PORT --workers=3 flasky:app  from Procfile"),
    ("procfile_fastapi_factory", "start         uvicorn --factory --port $PORT main:build  from Procfile"),
    ("flask_factory", "start         gunicorn 'app:create_app()'  from app.py"),
    ("flask_nothing_found", "entrypoint    not found"),
    ("django_template", "entrypoint    not found"),
])
def test_report_shows_how_to_run(tmp_path, name, line):
    result = tolvane.scan(write_tree(tmp_path, CASES[name][0]))
    report = render_report(View(result, list(result.applications), list(result.diagnostics), False))
    assert "  " + line + "\n" in report
