"""An application's start command and runtimes, through scan and through the finished analyze conversation."""
import json
import shlex

import pytest

import tolvane
from tolvane._formats import View, render_report
from _trees import converse_tree, write_tree

FASTAPI = "from fastapi import FastAPI\n\napp = FastAPI()\n"
FASTAPI_FACTORY = "from fastapi import FastAPI\n\n\ndef create_app():\n    return FastAPI()\n"
FLASK = "from flask import Flask\n\napp = Flask(__name__)\n"
FLASK_FACTORY = "from flask import Flask\n\n\ndef create_app():\n    return Flask(__name__)\n"
WSGI = ("import os\nfrom django.core.wsgi import get_wsgi_application\n\n"
        "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'mysite.settings')\napplication = get_wsgi_application()\n")
SRC_FACTORY = {"pyproject.toml": '[project]\nname = "svc"\ndependencies = ["fastapi"]\n',
               "src/svc/__init__.py": "", "src/svc/main.py": FASTAPI_FACTORY}
NEXT = {"dependencies": {"next": "14", "react": "18"}}


def django(root):
    manage = "import os\n\nos.environ.setdefault('DJANGO_SETTINGS_MODULE', 'mysite.settings')\n"
    return {f"{root}/manage.py": manage, f"{root}/mysite/__init__.py": "",
            f"{root}/mysite/settings.py": "WSGI_APPLICATION = 'mysite.wsgi.application'\n",
            f"{root}/mysite/wsgi.py": WSGI, "requirements.txt": "django>=5\n"}


def node(manager_files, scripts=None, **fields):
    return {"package.json": dict(NEXT, name="web", scripts=scripts or {}, **fields), **manager_files}


def in_dir(prefix, tree):
    return {f"{prefix}/{path}": content for path, content in tree.items()}


# name -> (tree, the start application's directory, (command, argv, package manager, its version, source) or None)
CASES = {
    "asgi instance": ({"requirements.txt": "fastapi\n", "main.py": FASTAPI}, ".",
                      ("uvicorn main:app", ["uvicorn", "main:app"], None, None, "main.py")),
    "asgi factory, import root src": (
        SRC_FACTORY, ".",
        ("uvicorn --factory --app-dir src svc.main:create_app",
         ["uvicorn", "--factory", "--app-dir", "src", "svc.main:create_app"], None, None, "src/svc/main.py")),
    "wsgi instance": ({"requirements.txt": "flask\n", "app.py": FLASK}, ".",
                      ("gunicorn app:app", ["gunicorn", "app:app"], None, None, "app.py")),
    "wsgi factory": ({"requirements.txt": "flask\n", "app.py": FLASK_FACTORY}, ".",
                     ("gunicorn 'app:create_app()'", ["gunicorn", "app:create_app()"], None, None, "app.py")),
    "wsgi, import root src": (
        {"requirements.txt": "flask\n", "src/shop/__init__.py": "", "src/shop/app.py": FLASK}, ".",
        ("gunicorn --chdir src shop.app:app", ["gunicorn", "--chdir", "src", "shop.app:app"], None, None,
         "src/shop/app.py")),
    "django, import root src": (
        django("src"), ".",
        ("gunicorn --chdir src mysite.wsgi:application", ["gunicorn", "--chdir", "src", "mysite.wsgi:application"],
         None, None, "src/mysite/wsgi.py")),
    # Paths in the command are the application directory's; the source stays the scan root's.
    "application in a subdirectory": (
        in_dir("services/api", SRC_FACTORY), "services/api",
        ("uvicorn --factory --app-dir src svc.main:create_app",
         ["uvicorn", "--factory", "--app-dir", "src", "svc.main:create_app"], None, None,
         "services/api/src/svc/main.py")),
    "application in a directory named like a sibling": (
        {**in_dir("api", {"requirements.txt": "fastapi\n", "main.py": FASTAPI}),
         **in_dir("api2", {"requirements.txt": "fastapi\n", "main.py": FASTAPI})}, "api2",
        ("uvicorn main:app", ["uvicorn", "main:app"], None, None, "api2/main.py")),
    # A Procfile's command is kept as written: words only when no shell must read it.
    "procfile with shell text": (
        {"requirements.txt": "flask\n", "app.py": FLASK,
         "Procfile": "release: flask db upgrade\nweb: gunicorn -w 3 -b 0.0.0.0:$PORT app:app  \n"}, ".",
        ("gunicorn -w 3 -b 0.0.0.0:$PORT app:app", None, None, None, "Procfile")),
    "procfile of plain words in a subdirectory": (
        in_dir("api", {"requirements.txt": "fastapi\n", "main.py": FASTAPI_FACTORY,
                       "Procfile": "web: uvicorn --factory main:create_app\r\n"}), "api",
        ("uvicorn --factory main:create_app", ["uvicorn", "--factory", "main:create_app"], None, None,
         "api/Procfile")),
    # A Procfile that names no application still says how the application runs.
    "procfile naming nothing": (
        {"requirements.txt": "flask\n", "app.py": FLASK, "Procfile": "web: ./run.sh\n"}, ".",
        ("./run.sh", ["./run.sh"], None, None, "Procfile")),
    "node start under npm": (
        node({"package-lock.json": "{}"}, {"build": "next build", "start": "next start -p 3000"}), ".",
        ("next start -p 3000", ["next", "start", "-p", "3000"], "npm", None, "package.json")),
    "node start under pnpm with a version": (
        node({}, {"start": "NODE_ENV=production node server.js | tee log"}, packageManager="pnpm@9.1.0"), ".",
        ("NODE_ENV=production node server.js | tee log", None, "pnpm", "9.1.0", "package.json")),
    "node start under yarn in a subdirectory": (
        in_dir("web", node({"yarn.lock": ""}, {"start": "next start"})), "web",
        ("next start", ["next", "start"], "yarn", None, "web/package.json")),
    # Without a start script, the framework's documented production command.
    "node without a start script": (node({}, {"build": "next build"}), ".",
                                    ("next start", ["next", "start"], None, None, "package.json")),
    "python application without an entrypoint": (
        {"requirements.txt": "flask\n", "lib.py": "x = 1\n"}, ".", None),
    # The Python framework runs the application; its front end's start script does not.
    "python application with a front end": (
        {"requirements.txt": "flask\n", "app.py": FLASK,
         "package.json": {"scripts": {"start": "vite"}, "devDependencies": {"vite": "5", "react": "18"}}}, ".",
        ("gunicorn app:app", ["gunicorn", "app:app"], None, None, "app.py")),
    "django with a front end but no entrypoint": (
        {"requirements.txt": "django\n", "manage.py": "import django\n",
         "package.json": {"scripts": {"start": "vite"}, "devDependencies": {"vite": "5"}}}, ".", None),
}


def start_of(result, where):
    (app,) = [a for a in result.applications if a.application_dir == where]
    s = app.start
    if s is None:
        return None
    assert s.name == "start" and s.source.span is None
    return (s.command, s.argv, s.package_manager, s.package_manager_version, s.source.path)


@pytest.mark.parametrize("name", CASES)
def test_start(tmp_path, name):
    tree, where, expected = CASES[name]
    root = write_tree(tmp_path / "repo", tree)
    scanned = tolvane.scan(str(root))
    assert start_of(scanned, where) == expected
    conversed, _ = converse_tree(root)
    assert [(a.application_dir, a.start, a.runtimes) for a in conversed.applications] == \
        [(a.application_dir, a.start, a.runtimes) for a in scanned.applications]


@pytest.mark.parametrize("name", [n for n, (_, _, e) in CASES.items() if e is not None and e[2] is None
                                  and e[4].endswith(".py")])
def test_derived_start_runs_from_the_application_directory(tmp_path, name):
    # Where the command's words lead from the application's directory: the module it imports.
    tree, where, _ = CASES[name]
    root = write_tree(tmp_path / "repo", tree)
    app = [a for a in tolvane.scan(str(root)).applications if a.application_dir == where][0]
    words = shlex.split(app.start.command)
    import_dir = root / where
    for option in ("--app-dir", "--chdir"):
        if option in words:
            import_dir = import_dir / words[words.index(option) + 1]
    module = words[-1].split(":")[0]
    candidates = [import_dir / (module.replace(".", "/") + ".py"), import_dir / module.replace(".", "/") / "__init__.py"]
    assert root / app.start.source.path in candidates


def test_runtimes_restate_python_and_node(tmp_path):
    root = write_tree(tmp_path, {"pyproject.toml": '[project]\nname = "a"\nrequires-python = ">=3.11"\n'
                                                   'dependencies = ["flask"]\n',
                                 ".python-version": "3.12\n", "app.py": FLASK, ".nvmrc": "20\n",
                                 "package.json": {"engines": {"node": ">=20"}, "dependencies": {"vite": "5"}}})
    (app,) = tolvane.scan(str(root)).applications
    assert [r.to_dict() for r in app.runtimes] == [
        {"ecosystem": "python", "requires": ">=3.11", "version_pins": [{"source": ".python-version", "value": "3.12"}]},
        {"ecosystem": "node", "requires": ">=20", "version_pins": [{"source": ".nvmrc", "value": "20"}]}]
    assert (app.processes, app.ports) == ([], [])
    doc = json.loads(app.to_json())
    assert list(doc)[-4:] == ["runtimes", "start", "processes", "ports"]


@pytest.mark.parametrize("tree,line", [
    (CASES["node start under pnpm with a version"][0],
     "start         NODE_ENV=production node server.js | tee log  (run with pnpm 9.1.0)  from package.json"),
    # A command as written reaches the terminal with its control characters escaped.
    ({"requirements.txt": "flask\n", "app.py": FLASK, "Procfile": "web: gunicorn app:app # \x1b[2J\n"},
     "start         gunicorn app:app # \\x1b[2J  from Procfile"),
])
def test_report_shows_the_start_command(tmp_path, tree, line):
    result = tolvane.scan(str(write_tree(tmp_path, tree)))
    report = render_report(View(result, list(result.applications), list(result.diagnostics), False))
    assert "\n  " + line + "\n" in report
