"""A finished analyze() conversation gives what a scan of the same tree on
disk gives: a caller who supplies every file asked for loses nothing."""
import json
import os
import random

import pytest

import tolvane
from _trees import converse_tree, write_tree

APP = "from fastapi import FastAPI\n\napp = FastAPI()\n"
FACTORY = "from fastapi import FastAPI\n\n\ndef create_app() -> FastAPI:\n    return FastAPI()\n"
ROUTER = "from fastapi import APIRouter\n\nrouter = APIRouter()\n"
BROKEN = "from fastapi import FastAPI\n\ndef broken(:\n    pass\n\napp = FastAPI()\n"
DECLARED = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'
POETRY = ('[tool.poetry]\nname = "svc"\nversion = "1"\n\n[tool.poetry.dependencies]\npython = "^3.11"\n'
          'fastapi = "^0.110"\n\n[build-system]\nrequires = ["poetry-core"]\n'
          'build-backend = "poetry.core.masonry.api"\n')
NODE_APP = {"name": "web", "dependencies": {"next": "14.2.0"}}
FLASK = "from flask import Flask\n\napp = Flask(__name__)\n"


def comparable(result):
    """What a scan and a finished conversation must agree on."""
    doc = json.loads(result.to_json())
    return {key: doc[key] for key in ("status", "completeness", "applications", "diagnostics")}


TREES = {
    "conventional file": {"pyproject.toml": DECLARED, "main.py": APP, "README.md": "x\n"},
    "app package": {"pyproject.toml": DECLARED, "app/__init__.py": "", "app/main.py": APP},
    "plain package": {"pyproject.toml": DECLARED, "pkg/__init__.py": "", "pkg/main.py": APP},
    "src package": {"pyproject.toml": DECLARED, "src/shop/__init__.py": "", "src/shop/api.py": APP},
    "re-export": {"pyproject.toml": DECLARED, "server/__init__.py": "from .core import app\n",
                  "server/core.py": APP},
    "src re-export": {"pyproject.toml": DECLARED, "src/server/__init__.py": "from server.core import app\n",
                      "src/server/core.py": APP},
    "factory beside a node app": {"services/api/pyproject.toml": DECLARED, "services/api/app/main.py": FACTORY,
                                  "web/package.json": NODE_APP, "web/index.js": "x\n"},
    "convention stops, search goes on": {"pyproject.toml": DECLARED, "main.py": "x = 1\n", "app.py": APP},
    "syntax errors and a router": {"pyproject.toml": DECLARED, "main.py": ROUTER, "api/__init__.py": BROKEN},
    "router only": {"pyproject.toml": DECLARED, "pkg/__init__.py": "", "pkg/routes.py": ROUTER,
                    "pkg/main.py": ROUTER},
    "poetry app": {"pyproject.toml": POETRY, "app/__init__.py": "", "app/main.py": APP},
    "undecodable module": {"pyproject.toml": DECLARED, "main.py": b"x = '\xff'\n", "app.py": APP},
    "latin-1 module": {"pyproject.toml": DECLARED,
                       "main.py": b"# -*- coding: latin-1 -*-\n" + APP.encode() + b"s = '\xe9'\n"},
    "lfs pointer": {"pyproject.toml": DECLARED, "pkg/__init__.py": "",
                    "pkg/main.py": "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 1\n"},
    # Ignore rules are bytes on both roads: a Latin-1 comment leaves build/ ignored.
    "non-UTF-8 ignore file": {".gitignore": b"# caf\xe9\nbuild/\n", "requirements.txt": "fastapi\n",
                              "main.py": APP, "build/requirements.txt": "django\n"},
    "unparsable manifests": {"pyproject.toml": "[project\n", "requirements.txt": "fastapi\n", "main.py": APP,
                             "web/package.json": "{", "web/index.js": ""},
    # Top-level modules are read for inline script metadata on both roads.
    "inline script metadata": {"requirements.txt": "requests\n", "app.py": FLASK,
                               "tool.py": '# /// script\n# dependencies = ["flask"]\n# ///\n'},
    "non-UTF-8 top-level module": {"requirements.txt": "fastapi\n", "main.py": APP, "tool.py": b"x = '\xff'\n"},
    "refused coding declaration": {"requirements.txt": "fastapi\n", "main.py": b"# coding: uft-8\n" + APP.encode(),
                                   "pkg/__init__.py": "", "pkg/api.py": APP},
    "many packages": {"pyproject.toml": DECLARED,
                      **{f"p{i:02}/__init__.py": "" for i in range(12)}, "p11/api.py": APP},
}


@pytest.mark.parametrize("name", sorted(TREES))
def test_finished_conversation_equals_scan(tmp_path, name):
    root = write_tree(tmp_path, TREES[name])
    result, _ = converse_tree(root)
    assert comparable(result) == comparable(tolvane.scan(root))


def test_project_without_fastapi_asks_for_no_script(tmp_path):
    # The gate stays: on disk the app is found anyway, but a caller's
    # scripts are only asked for where FastAPI is declared.
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED.replace("fastapi>=0.110", "uvicorn"),
                                 "main.py": APP, "pkg/__init__.py": "", "pkg/main.py": APP})
    _, supplied = converse_tree(root)
    # Top-level modules are read for inline script metadata, nothing else.
    assert sorted(supplied) == ["main.py", "pyproject.toml"]


# Random trees: projects at the root or below, each declaring FastAPI, with
# Python files where the search looks (and where it does not), holding an
# app, a factory, a router, a syntax error, a re-export or nothing.
MODULES = [APP, FACTORY, ROUTER, BROKEN, "", "x = 1\n", "from .core import app\n", "from .main import app\n",
           "from fastapi import FastAPI as F\napi = F()\n"]
PLACES = ["main.py", "app.py", "api.py", "app/main.py", "app/app.py", "app/__init__.py", "pkg/__init__.py",
          "pkg/main.py", "pkg/core.py", "pkg/sub/__init__.py", "src/lib/__init__.py", "src/lib/app.py",
          "src/lib/core.py", "core.py", "tools/run.py", "app/core.py"]


def random_tree(rng):
    files = {}
    for project in rng.sample(["", "api", "services/back"], rng.randint(1, 2)):
        prefix = project + "/" if project else ""
        files[prefix + "pyproject.toml"] = rng.choice([DECLARED, POETRY])
        for place in rng.sample(PLACES, rng.randint(0, 7)):
            files[prefix + place] = rng.choice(MODULES)
    if rng.random() < 0.3:
        files["web/package.json"] = NODE_APP
    return files


def test_random_trees_finished_conversation_equals_scan(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    for i in range(40):
        files = random_tree(rng)
        root = write_tree(tmp_path / str(i), files)
        result, _ = converse_tree(root)
        assert comparable(result) == comparable(tolvane.scan(root)), (seed, i, files)
