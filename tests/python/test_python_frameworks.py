"""Litestar, Starlette, Quart, Sanic, Falcon and aiohttp apps, found by the rules FastAPI's are, and the Streamlit
and Gradio applications that start as a file: each tree through scan and the finished analyze conversation."""

import ast
import os
import subprocess
import sys

import pytest

import tolvane
from _trees import scan_agreeing, write_tree


def req(*names):
    return "".join(f"{n}\n" for n in names)


LITESTAR = "from litestar import Litestar\n\napp = Litestar(route_handlers=[])\n"
STARLETTE = "from starlette.applications import Starlette\n\napp = Starlette()\n"
FASTAPI = "from fastapi import FastAPI\n\napp = FastAPI()\n"
AIOHTTP_APP = "from aiohttp import web\n\napp = web.Application()\n"
RUN_APP = AIOHTTP_APP + "\nif __name__ == '__main__':\n    web.run_app(app)\n"
NO_APP = ("the Procfile, uvicorn launch strings, main.py, app.py, api.py, app/, each package's main.py, app.py, "
          "api.py and __init__.py, and the modules of the project's packages")

# name -> (files, primary frameworks, entrypoint (as_string, kind, source, is_factory, import_root) or None,
# the framework's confidence, start argv or None, the codes among the application's diagnostics).
LAYOUTS = {
    # Each constructor as the framework's documentation writes it.
    "litestar": ({"requirements.txt": req("litestar"), "app.py": LITESTAR},
                 ["litestar"], ("app:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "app:app"], []),
    "litestar_module_import": (
        {"requirements.txt": req("litestar"), "main.py": "import litestar\napp = litestar.Litestar([])\n"},
        ["litestar"], ("main:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "main:app"], []),
    # A factory costs a step, but FastAPI's own runner's TL112 is not about Litestar.
    "litestar_factory": (
        {"requirements.txt": req("litestar"),
         "main.py": "from litestar import Litestar\n\ndef create_app() -> 'Litestar':\n    return Litestar([])\n"},
        ["litestar"], ("main:create_app", "asgi", "inferred", True, "."), "medium",
        ["uvicorn", "--factory", "main:create_app"], []),
    "starlette": ({"requirements.txt": req("starlette"), "app.py": STARLETTE},
                  ["starlette"], ("app:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "app:app"], []),
    # FastAPI builds on Starlette: with FastAPI declared, a Starlette app is not what the project serves.
    "starlette_under_fastapi": ({"requirements.txt": req("starlette", "fastapi"), "main.py": FASTAPI,
                                 "app.py": STARLETTE},
                                ["fastapi"], ("main:app", "asgi", "inferred", False, "."), "high",
                                ["uvicorn", "main:app"], []),
    # Found by the wider search, a step down, and without FastAPI's [tool.fastapi] advice (TL111).
    "starlette_deep": ({"pyproject.toml": '[project]\nname = "s"\nversion = "1"\ndependencies = ["starlette"]\n',
                        "src/svc/__init__.py": "", "src/svc/web/__init__.py": "", "src/svc/web/server.py": STARLETTE},
                       ["starlette"], ("svc.web.server:app", "asgi", "inferred", False, "src"), "medium",
                       ["uvicorn", "--app-dir", "src", "svc.web.server:app"], []),
    "quart": ({"requirements.txt": req("quart"), "app.py": "from quart import Quart\napp = Quart(__name__)\n"},
              ["quart"], ("app:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "app:app"], []),
    "quart_procfile": ({"requirements.txt": req("quart"), "Procfile": "web: hypercorn svc.server:app\n",
                        "svc/__init__.py": "", "svc/server.py": "import quart\napp = quart.Quart(__name__)\n"},
                       ["quart"], ("svc.server:app", "asgi", "procfile", False, "."), "high",
                       ["hypercorn", "svc.server:app"], []),
    "sanic": ({"requirements.txt": req("sanic"), "api.py": "from sanic import Sanic\napp = Sanic('svc')\n"},
              ["sanic"], ("api:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "api:app"], []),
    "sanic_not_found": ({"requirements.txt": req("sanic"), "server.py": "from sanic import Sanic\napp = Sanic('x')\n"},
                        ["sanic"], None, "high", None, ["TL106"]),
    "falcon_wsgi": ({"requirements.txt": req("falcon"), "app.py": "import falcon\n\napp = falcon.App()\n"},
                    ["falcon"], ("app:app", "wsgi", "inferred", False, "."), "high", ["gunicorn", "app:app"], []),
    "falcon_wsgi_before_3": ({"requirements.txt": req("falcon"), "app.py": "import falcon\n\napi = falcon.API()\n"},
                             ["falcon"], ("app:api", "wsgi", "inferred", False, "."), "high",
                             ["gunicorn", "app:api"], []),
    "falcon_asgi": ({"requirements.txt": req("falcon"), "app.py": "import falcon.asgi\n\napp = falcon.asgi.App()\n"},
                    ["falcon"], ("app:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "app:app"], []),
    "falcon_asgi_from_import": (
        {"requirements.txt": req("falcon"), "app/__init__.py": "",
         "app/main.py": "from falcon import asgi\n\napp = asgi.App()\n"},
        ["falcon"], ("app.main:app", "asgi", "inferred", False, "."), "high", ["uvicorn", "app.main:app"], []),
    # Most projects declare aiohttp as an HTTP client: nothing to say about them.
    "aiohttp_client": ({"requirements.txt": req("aiohttp"),
                        "main.py": "import aiohttp\n\nasync def fetch(url):\n"
                                   "    async with aiohttp.ClientSession() as s:\n        return await s.get(url)\n"},
                       [], None, None, None, ["TL102"]),
    "aiohttp_run_app": ({"requirements.txt": req("aiohttp"), "main.py": RUN_APP},
                        ["aiohttp"], ("main:app", "aiohttp", "inferred", False, "."), "high",
                        ["python", "main.py"], []),
    "aiohttp_served": ({"requirements.txt": req("aiohttp", "gunicorn"), "app.py": AIOHTTP_APP},
                       ["aiohttp"], ("app:app", "aiohttp", "inferred", False, "."), "high",
                       ["gunicorn", "app:app", "--worker-class", "aiohttp.GunicornWebWorker"], []),
    # run_app in another module than the app's does not start the app's file.
    "aiohttp_run_elsewhere": ({"requirements.txt": req("aiohttp"), "app.py": AIOHTTP_APP,
                               "run.py": "from aiohttp import web\nfrom app import app\nweb.run_app(app)\n"},
                              ["aiohttp"], ("app:app", "aiohttp", "inferred", False, "."), "high",
                              ["gunicorn", "app:app", "--worker-class", "aiohttp.GunicornWebWorker"], []),
    "aiohttp_factory": ({"requirements.txt": req("aiohttp"), "src/svc/__init__.py": "",
                         "src/svc/app.py": "from aiohttp import web\n\nasync def create_app() -> web.Application:\n"
                                           "    app = web.Application()\n    return app\n"},
                        ["aiohttp"], ("svc.app:create_app", "aiohttp", "inferred", True, "src"), "low",
                        ["gunicorn", "--chdir", "src", "svc.app:create_app", "--worker-class",
                         "aiohttp.GunicornWebWorker"], []),
    # gunicorn calls a plain factory; aiohttp's worker awaits a coroutine function itself.
    "aiohttp_plain_factory": ({"requirements.txt": req("aiohttp"),
                               "main.py": "from aiohttp import web\n\ndef init_app() -> web.Application:\n"
                                          "    return web.Application()\n"},
                              ["aiohttp"], ("main:init_app", "aiohttp", "inferred", True, "."), "medium",
                              ["gunicorn", "main:init_app()", "--worker-class", "aiohttp.GunicornWebWorker"], []),
    # The Procfile's server says nothing of an aiohttp app's kind.
    "aiohttp_procfile": ({"requirements.txt": req("aiohttp", "gunicorn"), "app.py": AIOHTTP_APP,
                          "Procfile": "web: gunicorn app:app --worker-class aiohttp.GunicornWebWorker\n"},
                         ["aiohttp"], ("app:app", "aiohttp", "procfile", False, "."), "high",
                         ["gunicorn", "app:app", "--worker-class", "aiohttp.GunicornWebWorker"], []),
    "litestar_launch_string": ({"requirements.txt": req("litestar", "uvicorn"), "svc/__init__.py": "",
                                "svc/__main__.py": "import uvicorn\n\nuvicorn.run('svc.web:app', port=8000)\n",
                                "svc/web.py": LITESTAR},
                               ["litestar"], ("svc.web:app", "asgi", "launch-string", False, "."), "high",
                               ["uvicorn", "svc.web:app"], []),
    # Another framework's declaration: an undeclared FastAPI app is not this project's. As for FastAPI, only the
    # first conventional file makes a conventional find.
    "litestar_beside_undeclared_fastapi": ({"requirements.txt": req("litestar"), "main.py": FASTAPI,
                                            "app.py": LITESTAR},
                                           ["litestar"], ("app:app", "asgi", "inferred", False, "."), "medium",
                                           ["uvicorn", "app:app"], []),
    "litestar_not_found": ({"requirements.txt": req("litestar"), "main.py": FASTAPI},
                           ["litestar"], None, "high", None, ["TL106"]),
    # Script applications: a start and no entrypoint.
    "streamlit": ({"requirements.txt": req("streamlit"),
                   "streamlit_app.py": "import streamlit as st\n\nst.title('Hello')\n", "app.py": "import streamlit\n"},
                  ["streamlit"], None, "high", ["streamlit", "run", "streamlit_app.py"], []),
    "streamlit_home": ({"requirements.txt": req("streamlit", "pandas"), "app.py": "import pandas\n",
                       "main.py": "def page():\n    import streamlit\n",
                       "Home.py": "from streamlit import title\ntitle('Home')\n"},
                      ["streamlit"], None, "high", ["streamlit", "run", "Home.py"], []),
    "streamlit_not_found": ({"requirements.txt": req("streamlit"), "dashboard.py": "import streamlit as st\n"},
                            ["streamlit"], None, "high", None, ["TL106"]),
    "gradio": ({"requirements.txt": req("gradio"),
                "app.py": "import gradio as gr\n\ndemo = gr.Interface(fn=str, inputs='text', outputs='text')\n\n"
                          "if __name__ == '__main__':\n    demo.launch()\n"},
               ["gradio"], None, "high", ["python", "app.py"], []),
    "gradio_main": ({"requirements.txt": req("gradio"), "app.py": "import gradio as gr\n\ndemo = gr.Blocks()\n",
                     "main.py": "from app import demo\nimport gradio\n\ndemo.launch(server_name='0.0.0.0')\n"},
                    ["gradio"], None, "high", ["python", "main.py"], []),
    "gradio_not_found": ({"requirements.txt": req("gradio"), "app.py": "import gradio as gr\n"},
                         ["gradio"], None, "high", None, ["TL106"]),
}

FRAMEWORKS = {"fastapi", "litestar", "starlette", "quart", "sanic", "falcon", "aiohttp", "streamlit", "gradio"}


def frameworks(result):
    if not result.applications:
        return []
    [app] = result.applications
    return sorted(t.name for t in app.technologies if t.role == "primary" and t.name in FRAMEWORKS)


@pytest.mark.parametrize("name", sorted(LAYOUTS))
def test_layout(tmp_path, name):
    files, primaries, entrypoint, confidence, start, codes = LAYOUTS[name]
    result = scan_agreeing(write_tree(tmp_path, files))
    assert frameworks(result) == primaries
    diagnostics = result.applications[0].diagnostics if result.applications else result.diagnostics
    assert sorted({d.code for d in diagnostics}) == codes
    if not primaries:
        return
    [app] = result.applications
    [tech] = [t for t in app.technologies if t.name == primaries[0]]
    assert tech.confidence == confidence
    if entrypoint is None:
        assert app.entrypoint is None
    else:
        ep = app.entrypoint
        assert (ep.as_string, ep.kind, ep.source, ep.is_factory, ep.import_root) == entrypoint
    assert (app.start.argv if app.start else None) == start


def test_no_entrypoint_says_where_it_looked(tmp_path):
    for name, framework, looked in (("litestar_not_found", "litestar", NO_APP),
                                    ("streamlit_not_found", "streamlit", "streamlit_app.py, app.py, main.py and Home.py"),
                                    ("gradio_not_found", "gradio", "app.py and main.py")):
        result = tolvane.scan(write_tree(tmp_path / name, LAYOUTS[name][0]))
        [d] = [d for d in result.applications[0].diagnostics if d.code == "TL106"]
        assert (d.severity, d.path, d.message) == ("info", ".", f"no {framework} entrypoint found; looked at {looked}")


def test_falcon_kind_follows_the_class_across_a_reexport(tmp_path):
    # The conventional file re-exports the app a package module builds.
    files = {"requirements.txt": req("falcon"), "main.py": "from svc.server import app\n", "svc/__init__.py": "",
             "svc/server.py": "import falcon.asgi\napp = falcon.asgi.App()\n"}
    [app] = scan_agreeing(write_tree(tmp_path, files)).applications
    assert (app.entrypoint.as_string, app.entrypoint.kind, app.start.argv) == ("main:app", "asgi",
                                                                               ["uvicorn", "main:app"])


def test_caller_entrypoint_goes_to_the_declared_framework(tmp_path):
    files = {"requirements.txt": req("quart"), "svc/__init__.py": "",
             "svc/web.py": "from quart import Quart\nweb = Quart(__name__)\n"}
    result = tolvane.scan(write_tree(tmp_path, files), entrypoint="svc.web:web")
    assert frameworks(result) == ["quart"]
    [app] = result.applications
    assert (app.entrypoint.as_string, app.entrypoint.kind, app.entrypoint.source) == ("svc.web:web", "asgi", "hint")
    assert [t.confidence for t in app.technologies if t.name == "quart"] == ["high"]


def module_level_imports(source):
    """CPython's reading: the top-level packages a module's own top-level statements import."""
    out = set()
    for node in ast.parse(source).body:
        if isinstance(node, ast.Import):
            out.update(a.name.split(".")[0] for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            out.add(node.module.split(".")[0])
    return out


def calls_launch(source):
    return any(isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute) and n.func.attr == "launch"
               for n in ast.walk(ast.parse(source)))


@pytest.mark.parametrize("name", [n for n in sorted(LAYOUTS) if n.startswith(("streamlit", "gradio"))])
def test_script_file_agrees_with_cpython(tmp_path, name):
    files, [framework], *_ = LAYOUTS[name]
    candidates = (["streamlit_app.py", "app.py", "main.py", "Home.py"] if framework == "streamlit"
                  else ["app.py", "main.py"])
    expected = next((f for f in candidates if f in files and framework in module_level_imports(files[f])
                     and (framework == "streamlit" or calls_launch(files[f]))), None)
    [app] = tolvane.scan(write_tree(tmp_path, files)).applications
    assert (app.start.argv[-1] if app.start else None) == expected


def test_report_shows_the_start_and_the_missing_entrypoint(tmp_path):
    command = [sys.executable, "-m", "tolvane"]
    env = dict(os.environ, NO_COLOR="1")

    def report(name):
        root = write_tree(tmp_path / name, LAYOUTS[name][0])
        return subprocess.run([*command, str(root)], capture_output=True, text=True, env=env, check=True).stdout

    text = report("streamlit")
    assert "start         streamlit run streamlit_app.py  from streamlit_app.py" in text
    assert "entrypoint" not in text
    text = report("aiohttp_run_app")
    assert "entrypoint    main:app  aiohttp instance, import root ., inferred from the source" in text
    assert "start         python main.py  from main.py" in text
    assert "entrypoint    not found" in report("litestar_not_found")
