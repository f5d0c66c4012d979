"""What a repository's deployment files state about running it: Dockerfile, Compose, Procfile and platform files,
through scan and through the finished analyze conversation."""
import json
import shlex

import pytest

import tolvane
from _trees import scan_agreeing, write_tree

FASTAPI = "from fastapi import FastAPI\n\napp = FastAPI()\n"
FLASK = "from flask import Flask\n\napp = Flask(__name__)\n"
FASTAPI_REQ = "fastapi\nuvicorn\n"
FLASK_REQ = "flask\ngunicorn\n"
# Two apps the source analysis could take: inference prefers main.py, so an entrypoint in server.py came from a file
# that states it.
TWO_APPS = {"requirements.txt": FASTAPI_REQ, "main.py": FASTAPI, "server.py": FASTAPI}
CODES = {"TL204", "TL503", "TL504", "TL506"}


def summary(app):
    """What the deployment files decide, in plain values."""
    ep = app.entrypoint
    return {
        "technologies": sorted(t.name for t in app.technologies),
        "entrypoint": (ep.as_string, ep.import_root, ep.source) if ep else None,
        "start": (app.start.command, app.start.source.path) if app.start else None,
        "processes": [(p.name, p.command, p.source.path) for p in app.processes],
        "ports": list(app.ports),
        "pins": {r.ecosystem: [(p.source, p.value) for p in r.version_pins] for r in app.runtimes if r.version_pins},
    }


def codes(result):
    return sorted((d.code, d.path) for d in result.diagnostics if d.code in CODES)


def dockerfile(*lines):
    return "\n".join(lines) + "\n"


PY_IMAGE = "FROM python:3.12-slim"

# name -> (tree, {application_dir: the fields of summary() expected}, the diagnostics of CODES)
CASES = {
    "exec form names the app": (
        {**TWO_APPS, "Dockerfile": dockerfile(PY_IMAGE, "WORKDIR /app", "COPY . .", "EXPOSE 8000",
                                              'CMD ["uvicorn", "server:app", "--host", "0.0.0.0"]')},
        {".": dict(entrypoint=("server:app", ".", "dockerfile"),
                   start=("uvicorn server:app --host 0.0.0.0", "Dockerfile"), ports=[8000],
                   pins={"python": [("Dockerfile", "3.12")]})},
        []),
    "shell form, continuation, ENV and ARG values": (
        {"requirements.txt": FASTAPI_REQ, "backend/main.py": FASTAPI,
         "Dockerfile": dockerfile(PY_IMAGE, "ENV APP_HOME=/srv", "WORKDIR $APP_HOME", "COPY backend/ .",
                                  "ARG PORT=8000", "EXPOSE ${PORT}", "CMD uvicorn main:app \\", "    --port 8000")},
        {".": dict(entrypoint=("main:app", "backend", "dockerfile"),
                   start=("uvicorn main:app     --port 8000", "Dockerfile"), ports=[8000])},
        []),
    "JSON escapes in the exec form": (
        {**TWO_APPS, "Dockerfile": dockerfile(PY_IMAGE, "COPY . .",
                                              'CMD ["uvicorn", "server:app", "--root-path", "/a b\\"c"]')},
        {".": dict(entrypoint=("server:app", ".", "dockerfile"),
                   start=(shlex.join(["uvicorn", "server:app", "--root-path", '/a b"c']), "Dockerfile"))},
        []),
    "a health check's CMD is not the image's": (
        {**TWO_APPS, "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "server:app"]',
                                              "HEALTHCHECK --interval=30s \\", "  CMD curl -f http://localhost/")},
        {".": dict(start=("uvicorn server:app", "Dockerfile"))},
        []),
    "ENTRYPOINT with CMD as its arguments": (
        {"requirements.txt": FLASK_REQ, "app.py": FLASK, "web.py": FLASK,
         "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'ENTRYPOINT ["gunicorn"]', 'CMD ["web:app", "-b", ":80"]')},
        {".": dict(entrypoint=("web:app", ".", "dockerfile"), start=("gunicorn web:app -b :80", "Dockerfile"))},
        []),
    "the last stage is built; its image pins, a build stage's runtime joins only when present": (
        {**TWO_APPS, "Dockerfile": dockerfile("FROM node:20-alpine AS assets", 'CMD ["node", "x.js"]',
                                              "FROM docker.io/library/python:3.11.9-bookworm", "COPY . .",
                                              'CMD ["uvicorn", "server:app"]')},
        {".": dict(start=("uvicorn server:app", "Dockerfile"), pins={"python": [("Dockerfile", "3.11.9")]})},
        []),
    "a Compose target builds an earlier stage": (
        {**TWO_APPS,
         "Dockerfile": dockerfile(PY_IMAGE + " AS dev", "COPY . .", 'CMD ["uvicorn", "server:app", "--reload"]',
                                  "FROM python:3.12-slim", "COPY . .", 'CMD ["uvicorn", "main:app"]'),
         "compose.yaml": "services:\n  web:\n    build:\n      context: .\n      target: dev\n"},
        {".": dict(entrypoint=("server:app", ".", "dockerfile"), start=("uvicorn server:app --reload", "Dockerfile"))},
        []),
    "WORKDIR maps to the directory copied there": (
        {"requirements.txt": FASTAPI_REQ, "backend/main.py": FASTAPI,
         "Dockerfile": dockerfile(PY_IMAGE, "WORKDIR /srv", "COPY requirements.txt /tmp/", "COPY backend/ /srv/",
                                  'CMD ["uvicorn", "main:app"]')},
        {".": dict(entrypoint=("main:app", "backend", "dockerfile"))},
        []),
    "a Dockerfile kept under docker/ is built from the root": (
        {**TWO_APPS, "docker/Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "server:app"]')},
        {".": dict(entrypoint=("server:app", ".", "dockerfile"), start=("uvicorn server:app", "docker/Dockerfile"))},
        []),
    "a service built from the root runs in its project": (
        {"backend/pyproject.toml": '[project]\nname = "svc"\ndependencies = ["fastapi"]\n',
         "backend/app/__init__.py": "", "backend/app/main.py": FASTAPI, "backend/app/server.py": FASTAPI,
         "frontend/package.json": {"dependencies": {"vite": "5"}}, "frontend/index.html": "",
         "backend/Dockerfile": dockerfile(PY_IMAGE, "WORKDIR /app/", "COPY ./backend/pyproject.toml /app/backend/",
                                          "COPY ./backend/app /app/backend/app", "WORKDIR /app/backend/",
                                          'CMD ["uvicorn", "app.server:app"]'),
         "compose.yml": "services:\n  backend:\n    build:\n      context: .\n      dockerfile: backend/Dockerfile\n"},
        {"backend": dict(entrypoint=("app.server:app", "backend", "dockerfile"),
                         start=("uvicorn app.server:app", "backend/Dockerfile"), pins={"python": [("backend/Dockerfile", "3.12")]}),
         "frontend": dict(start=None, pins={})},
        []),
    "a dev container's Dockerfile is never read": (
        {**TWO_APPS, ".devcontainer/Dockerfile": dockerfile(PY_IMAGE, 'CMD ["uvicorn", "server:app"]')},
        {".": dict(entrypoint=("main:app", ".", "inferred"), start=("uvicorn main:app", "main.py"), pins={})},
        []),
    "Compose: build contexts, image-only, vendor and git contexts": (
        {"api/requirements.txt": FASTAPI_REQ, "api/main.py": FASTAPI, "api/server.py": FASTAPI,
         "api/Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "main:app"]'),
         "worker/Dockerfile.prod": dockerfile("FROM golang:alpine", 'ENTRYPOINT ["/bin/worker"]', "EXPOSE 9000/tcp"),
         "vendor/thing/Dockerfile": dockerfile("FROM alpine", 'CMD ["thing"]'),
         "compose.yml": ("services:\n"
                         "  api:\n    build: ./api\n    command: uvicorn server:app --port 8080\n"
                         "    ports:\n      - \"80:8080\"\n      - target: 9090\n"
                         "  worker:\n    build:\n      context: worker\n      dockerfile: Dockerfile.prod\n"
                         "  thing:\n    build: vendor/thing\n"
                         "  remote:\n    build: https://github.com/example/app.git#main\n"
                         "  db:\n    image: postgres:16\n    ports: [\"5432:5432\"]\n")},
        {"api": dict(entrypoint=("server:app", "api", "compose"),
                     start=("uvicorn server:app --port 8080", "compose.yml"), ports=[8080, 9090]),
         "worker": dict(technologies=["container"], entrypoint=None, start=("/bin/worker", "worker/Dockerfile.prod"),
                        ports=[9000], pins={})},
        []),
    "Procfile: every process, web the start": (
        {"requirements.txt": FLASK_REQ, "app.py": FLASK,
         "Procfile": "web: gunicorn app:app --log-file -\nworker: celery -A tasks worker\nrelease: flask db upgrade\n",
         "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["gunicorn", "app:app"]', "EXPOSE 5000")},
        {".": dict(entrypoint=("app:app", ".", "procfile"), start=("gunicorn app:app --log-file -", "Procfile"),
                   processes=[("worker", "celery -A tasks worker", "Procfile"),
                              ("release", "flask db upgrade", "Procfile")], ports=[5000])},
        []),
    "fly.toml: the group its http_service serves": (
        {**TWO_APPS, "fly.toml": ('app = "x"\n[processes]\nweb = "uvicorn server:app --port 8080"\n'
                                  'jobs = "python jobs.py"\n[http_service]\ninternal_port = 8080\n'
                                  'processes = ["web"]\n')},
        {".": dict(entrypoint=("server:app", ".", "fly"), start=("uvicorn server:app --port 8080", "fly.toml"),
                   processes=[("jobs", "python jobs.py", "fly.toml")], ports=[8080])},
        []),
    "render.yaml: a web service at its rootDir, a worker a process": (
        {"svc/requirements.txt": FASTAPI_REQ, "svc/main.py": FASTAPI, "svc/server.py": FASTAPI,
         "render.yaml": ("services:\n  - type: web\n    name: api\n    rootDir: svc\n"
                         "    startCommand: uvicorn server:app --host 0.0.0.0\n"
                         "  - type: worker\n    name: jobs\n    rootDir: svc\n    startCommand: python jobs.py\n")},
        {"svc": dict(entrypoint=("server:app", "svc", "render"), start=("uvicorn server:app --host 0.0.0.0", "render.yaml"),
                     processes=[("jobs", "python jobs.py", "render.yaml")])},
        []),
    "railway.json and nixpacks.toml: railway wins": (
        {**TWO_APPS, "railway.json": {"deploy": {"startCommand": "uvicorn server:app"}},
         "nixpacks.toml": '[start]\ncmd = "uvicorn main:app"\n'},
        {".": dict(entrypoint=("server:app", ".", "railway"), start=("uvicorn server:app", "railway.json"))},
        [("TL506", "nixpacks.toml")]),
    "nixpacks.toml alone": (
        {**TWO_APPS, "nixpacks.toml": '[start]\ncmd = "uvicorn server:app"\n'},
        {".": dict(entrypoint=("server:app", ".", "nixpacks"), start=("uvicorn server:app", "nixpacks.toml"))},
        []),
    "a platform root alone makes no application": (
        {"site/index.html": "<p>hi</p>", "netlify.toml": '[build]\nbase = "site"\ncommand = "make"\n',
         "vercel.json": {"buildCommand": "make"}},
        {},
        []),
    "disagreement: the Procfile wins, the Dockerfile says otherwise": (
        {**TWO_APPS, "Procfile": "web: uvicorn main:app\n",
         "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "server:app"]')},
        {".": dict(entrypoint=("main:app", ".", "procfile"), start=("uvicorn main:app", "Procfile"))},
        [("TL506", "Dockerfile")]),
    "a module the Dockerfile names is missing": (
        {**TWO_APPS, "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "api.web:app"]')},
        {".": dict(entrypoint=("main:app", ".", "inferred"), start=("uvicorn api.web:app", "Dockerfile"))},
        [("TL503", "Dockerfile"), ("TL506", "Dockerfile")]),
    "a context with no stack is a container application": (
        {"proxy/Containerfile": dockerfile("FROM node:20.11-alpine", "FROM ruby:3.3", "FROM golang:alpine",
                                           'CMD ["nginx", "-g", "daemon off;"]', "EXPOSE 80 443")},
        {"proxy": dict(technologies=["container"], entrypoint=None,
                       start=("nginx -g 'daemon off;'", "proxy/Containerfile"), ports=[80, 443],
                       pins={"node": [("proxy/Containerfile", "20.11")], "ruby": [("proxy/Containerfile", "3.3")]})},
        []),
    "a Compose file that does not parse": (
        {**TWO_APPS, "docker-compose.yml": "services:\n  web: [unclosed\n"},
        {".": dict(entrypoint=("main:app", ".", "inferred"))},
        [("TL204", "docker-compose.yml")]),
}


@pytest.mark.parametrize("name", CASES)
def test_deployment_files(tmp_path, name):
    tree, expected, expected_codes = CASES[name]
    result = scan_agreeing(write_tree(tmp_path / "repo", tree))
    apps = {a.application_dir: summary(a) for a in result.applications}
    assert sorted(apps) == sorted(expected)
    for where, fields in expected.items():
        assert {k: apps[where][k] for k in fields} == fields
    assert codes(result) == expected_codes


def test_stated_module_not_found_names_the_file(tmp_path):
    root = write_tree(tmp_path, {**TWO_APPS, "Procfile": "web: gunicorn -k uvicorn.workers.UvicornWorker nope:app\n"})
    (d,) = [d for d in tolvane.scan(str(root)).diagnostics if d.code == "TL503"]
    assert (d.path, d.message) == (
        "Procfile", "entrypoint module `nope:app` not found under any computed import root; named in Procfile")


def test_report_names_the_stating_file(tmp_path):
    root = write_tree(tmp_path, {**TWO_APPS, "Dockerfile": dockerfile(PY_IMAGE, "COPY . .", 'CMD ["uvicorn", "server:app"]')})
    from tolvane._formats import View, render_report
    result = tolvane.scan(str(root))
    report = render_report(View(result, list(result.applications), list(result.diagnostics), False))
    assert "named by the Dockerfile's command" in report
    assert "start         uvicorn server:app  from Dockerfile" in report


# A compose file that tries to make the reader's work or memory grow without end: the scan ends, says what it could
# not read, and no service of the file becomes an application.
LAUGHS = "a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
    f"{chr(98 + i)}: &{chr(98 + i)} [{', '.join(['*' + chr(97 + i)] * 10)}]\n" for i in range(8))
HOSTILE_COMPOSE = {
    "billion laughs": LAUGHS + "services:\n  web:\n    build: .\n    command: *i\n",
    "deep nesting": "services:\n  web:\n    build: .\n    command: " + "[" * 5000 + "]" * 5000 + "\n",
    "many services": "services:\n" + "".join(f"  s{i}:\n    build: s{i}\n" for i in range(20000)),
}


@pytest.mark.parametrize("name", HOSTILE_COMPOSE)
def test_hostile_compose_stays_bounded(tmp_path, name):
    root = write_tree(tmp_path, {"compose.yaml": HOSTILE_COMPOSE[name], "Dockerfile": "FROM alpine\nCMD [\"x\"]\n"})
    result = tolvane.scan(str(root))
    document = json.loads(result.to_json())
    assert len(result.to_json()) < 1_000_000
    # Only the root's own Dockerfile makes an application; the file's services name directories that do not exist.
    assert [a["application_dir"] for a in document["applications"]] == ["."]
    assert document["applications"][0]["start"]["command"] == "x"
