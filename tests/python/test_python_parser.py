"""The native Python parser and module analysis, with CPython as the oracle.

The parser cannot be reached from Python, so these tests drive it through
build/test/pyparse (built by tools/test from tools/pyparse.cpp). CPython's
`ast.parse` decides which sources are valid; `fastapi_reference` (written on
`ast`) decides what the module analysis must report.
"""
import ast
import io
import json
import os
import random
import subprocess
import sys
import sysconfig
import tokenize
import warnings
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import fastapi_reference  # noqa: E402
from _programs import program  # noqa: E402

STDLIB = Path(sysconfig.get_paths()["stdlib"])
SEED = int(os.environ.get("TOLVANE_SEED", "20240611"))

# The oracle is CPython's own parser, and the driver is the same binary in
# every run of the suite: these tests run once, under CPython, unsanitised.
pytestmark = pytest.mark.skipif(
    sys.implementation.name != "cpython" or "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="the ast oracle runs under plain CPython only",
)


def run_pyparse(paths, *flags):
    out = subprocess.run(
        [program("pyparse"), *flags], input="\n".join(map(str, paths)), capture_output=True, text=True, check=True
    ).stdout
    results = [json.loads(line) for line in out.splitlines()]
    assert len(results) == len(paths)
    return results


def source_text(path):
    """The file as the scanner sees it: UTF-8 text, a leading BOM not part of
    the code. None when the bytes are not UTF-8 (encoding declarations are not
    honoured: repository content reaches the parser as text)."""
    data = Path(path).read_bytes()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return text[1:] if text.startswith("\ufeff") else text


def ast_verdict(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ast.parse(text)
            return True, ""
        except (SyntaxError, ValueError, MemoryError, RecursionError) as e:
            return False, f"{type(e).__name__}: {getattr(e, 'msg', e)} (line {getattr(e, 'lineno', '?')})"


def _stdlib_worker(paths):
    out = []
    for p in paths:
        text = source_text(p)
        if text is None:
            out.append(None)
            continue
        ok, msg = ast_verdict(text)
        ref = None
        if ok:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                ref = fastapi_reference.analyze(text)
        out.append((ok, msg, ref))
    return out


@pytest.fixture(scope="module")
def stdlib():
    files = sorted(str(p) for p in STDLIB.rglob("*.py") if p.is_file())
    assert len(files) > 1000, f"no standard library found under {STDLIB}"
    ours = run_pyparse(files, "--analyze")
    chunks = [files[i : i + 200] for i in range(0, len(files), 200)]
    with ProcessPoolExecutor(max_workers=2) as ex:
        verdicts = [v for chunk in ex.map(_stdlib_worker, chunks) for v in chunk]
    return list(zip(files, verdicts, ours))


def test_stdlib_valid_files_have_no_errors_and_invalid_ones_do(stdlib):
    wrong = []
    for path, verdict, ours in stdlib:
        if verdict is None:
            continue
        ok, msg, _ = verdict
        if ok and ours["error_count"]:
            wrong.append(f"{path}: valid, but we report {ours['errors'][:2]}")
        elif not ok and not ours["error_count"]:
            wrong.append(f"{path}: ast says {msg}, we report nothing")
    assert not wrong, "\n".join(wrong[:20])


def test_stdlib_module_analysis_matches_reference(stdlib):
    wrong = []
    for path, verdict, ours in stdlib:
        if verdict is None or not verdict[0]:
            continue
        got = dict(ours["analysis"])
        assert got.pop("parse_errors") == []
        if got != verdict[2]:
            wrong.append(f"{path}:\n  ours {got}\n  ref  {verdict[2]}")
    assert not wrong, "\n".join(wrong[:5])


# ---- mutations ----

MUTATED_TOKENS = {tokenize.OP, tokenize.NAME, tokenize.NUMBER, tokenize.STRING, tokenize.NEWLINE, tokenize.INDENT}
INSERTED_CHARS = "()[]{}:;,.'\"\\\n\t #=*@!{}f"


def mutate(rng, text):
    """Deletes, duplicates or swaps tokens, or deletes or inserts one
    character, somewhere in a valid source."""
    toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline) if t.type in MUTATED_TOKENS]
    starts = [0]
    for line in text.splitlines(keepends=True):
        starts.append(starts[-1] + len(line))

    def off(rc):
        return starts[rc[0] - 1] + rc[1]

    # The installed CPython lexes f-strings by older rules than ours (nested
    # quotes and line breaks inside fields came with 3.12), so characters
    # inside an f-string are left alone; the C++ tests cover those forms.
    fstrings = [
        (off(t.start), off(t.end))
        for t in toks
        if t.type == tokenize.STRING and "f" in t.string[: t.string.find(t.string[-1])].lower()
    ]
    op = rng.choice(["delete", "duplicate", "swap", "char-delete", "char-insert"])
    if op.startswith("char"):
        i = rng.randrange(len(text))
        for _ in range(100):
            if not any(a <= i < b for a, b in fstrings):
                break
            i = rng.randrange(len(text))
        if op == "char-delete":
            return op, text[:i] + text[i + 1 :]
        return op, text[:i] + rng.choice(INSERTED_CHARS) + text[i:]
    i = rng.randrange(len(toks) - 1)
    sa, ea = off(toks[i].start), off(toks[i].end)
    sb, eb = off(toks[i + 1].start), off(toks[i + 1].end)
    if op == "delete":
        return op, text[:sa] + text[ea:]
    if op == "duplicate":
        return op, text[:ea] + " " + text[sa:ea] + text[ea:]
    return op, text[:sa] + text[sb:eb] + text[ea:sb] + text[sa:ea] + text[eb:]


def _mutation_verdicts(sources):
    return [ast_verdict(s) for s in sources]


# Where our parser and the installed CPython may rightly disagree: syntax
# that a newer Python accepts (we parse Python 3.14), and what needs data we
# do not carry. Each entry is a fragment of CPython's message.
NEWER_PYTHON_ACCEPTS = (
    "multiple exception types must be parenthesized",  # except A, B: (3.14)
    "unknown Unicode character name",  # \N{...} names are not checked
)


def test_mutated_stdlib_sources_agree_with_ast(tmp_path):
    print(f"seed {SEED} (set TOLVANE_SEED to replay)")
    rng = random.Random(SEED)
    pool = sorted(str(p) for d in ("json", "email", "asyncio", "importlib") for p in (STDLIB / d).rglob("*.py"))
    pool += sorted(str(p) for p in STDLIB.glob("*.py"))
    pool = [p for p in pool if os.path.getsize(p) < 40000]
    texts = {}
    cases = []
    while len(cases) < 4000:
        p = rng.choice(pool)
        if p not in texts:
            t = source_text(p)
            texts[p] = t if t is not None and len(t) > 100 and ast_verdict(t)[0] else None
        if texts[p] is None:
            continue
        op, mutated = mutate(rng, texts[p])
        cases.append((p, op, mutated))
    paths = []
    for k, (_, _, m) in enumerate(cases):
        q = tmp_path / f"{k}.py"
        q.write_text(m, encoding="utf-8")
        paths.append(q)
    ours = run_pyparse(paths)
    sources = [m for _, _, m in cases]
    chunks = [sources[i : i + 250] for i in range(0, len(sources), 250)]
    with ProcessPoolExecutor(max_workers=2) as ex:
        verdicts = [v for chunk in ex.map(_mutation_verdicts, chunks) for v in chunk]
    wrong = []
    for (p, op, _), (ok, msg), r, q in zip(cases, verdicts, ours, paths):
        if ok == (r["error_count"] == 0):
            continue
        if not ok and any(frag in msg for frag in NEWER_PYTHON_ACCEPTS):
            continue
        wrong.append(f"{q} ({op} in {p}): ast {'accepts' if ok else msg}; ours {r['errors'][:2]}")
    assert not wrong, f"seed {SEED}\n" + "\n".join(wrong[:20])


# ---- module analysis on FastAPI-style snippets ----

SNIPPETS = [
    "from fastapi import FastAPI\napp = FastAPI()\n",
    "app = FastAPI()\n",
    "import fastapi\napplication = fastapi.FastAPI()\n",
    "from fastapi import FastAPI as F\napp = F()\n",
    "from fastapi.applications import FastAPI\napp = FastAPI()\n",
    "import fastapi.applications\napp = fastapi.applications.FastAPI()\n",
    "import fastapi as fa\napp: fa.FastAPI = fa.FastAPI(title='x')\n",
    "from fastapi import FastAPI\ndef make():\n    app = FastAPI()\n    return app\n",
    "from fastapi import FastAPI\ndef make():\n    return FastAPI()\napp = make()\n",
    "from fastapi import FastAPI\napp = make()\ndef make() -> FastAPI:\n    ...\n",
    "from fastapi import FastAPI\nasync def make():\n    if x:\n        return FastAPI()\n",
    "from fastapi import FastAPI\na = b = FastAPI()\nc, d = FastAPI(), 1\n",
    "from fastapi import APIRouter\nrouter = APIRouter()\n",
    "import fastapi\nr = fastapi.APIRouter()\n",
    "if TYPE_CHECKING:\n    from fastapi import FastAPI\nelse:\n    FastAPI = None\napp = FastAPI()\n",
    "try:\n    import a.b.c\nexcept ImportError:\n    x = 1\nelse:\n    y: int\nfinally:\n    z = 2\n",
    "for i in range(3):\n    loop_name = i\nwith open(f) as fh:\n    with_name = 1\n",
    "from . import views\nfrom .core import app as application, settings\nfrom ..deep import thing\nfrom pkg.sub import *\n",
    "import os.path, sys as system\nclass App: pass\nasync def main(): pass\n",
    "from fastapi import FastAPI\nif x:\n    app = FastAPI()\nmatch y:\n    case 1:\n        other = 2\n",
    "from fastapi import FastAPI\napp = FastAPI()\napp = FastAPI()\napi = FastAPI()\n",
    "from fastapi import FastAPI\nfrom starlette.middleware import Wrapper\napp = FastAPI()\nhandler = Wrapper(app)\n",
    "from fastapi import FastAPI\ndef create_app():\n    def inner():\n        return FastAPI()\n    return inner()\n",
    "from fastapi import FastAPI\nclass Settings:\n    app = FastAPI()\nx = (app := FastAPI())\n",
    "from fastapi import FastAPI\nif DEBUG:\n    app = FastAPI(debug=True)\nelse:\n    app = FastAPI()\nTITLE = 'x'\n",
    "try:\n    from fastapi import FastAPI\nexcept ImportError:\n    pass\nimport fastapi\ntry:\n    api = fastapi.FastAPI()\n"
    "except Exception:\n    api = None\nfinally:\n    NAME = 'n'\nfor x in y:\n    loop = fastapi.FastAPI()\n",
    "if a:\n    NAME = 'a'\nelse:\n    NAME = 'b'\n__all__ = ['x']\nif b:\n    __all__ = ['y']\n",
    "from fastapi import FastAPI\ndef make():\n    app = FastAPI()\n    return app\nif x:\n    app = make()\n",
    "import fastapi as f\ndef a() -> 'f.FastAPI':\n    ...\ndef b() -> 'FastAPI':\n    ...\ndef c():\n    return x\n    x = f.FastAPI()\n",
    "import uvicorn\nif __name__ == '__main__':\n    uvicorn.run('pkg.mod:app', reload=True)\n",
    "from uvicorn import run as r, Config\nr(app='m:a', factory=True)\nConfig('c:d', factory=False)\nr(*args, app='e:f')\n",
    "def main():\n    import uvicorn\n    cfg = uvicorn.Config(\n        'a.b:create',\n        factory=True,\n    )\n    uvicorn.run(app)\n"
    "    uvicorn.run('noColon')\n    other.run('x:y')\n    uvicorn.run(f'{m}:app')\n    uvicorn.serve('s:t')\n",
    "import uvicorn as u\nu.run(u.run('inner:app'))\nclass S:\n    def go(self):\n        u.Config(app='cls:app')\n",
]

# Launch strings as a reader of the snippet sees them, whichever reference.
LAUNCHES = {
    SNIPPETS[-4]: [["pkg.mod:app", False]],
    SNIPPETS[-3]: [["m:a", True], ["c:d", False], ["e:f", False]],
    SNIPPETS[-2]: [["a.b:create", True]],
    SNIPPETS[-1]: [["inner:app", False], ["cls:app", False]],
}


def test_snippets_match_reference(tmp_path):
    paths = []
    for k, s in enumerate(SNIPPETS):
        q = tmp_path / f"s{k}.py"
        q.write_text(s, encoding="utf-8")
        paths.append(q)
    for s, r in zip(SNIPPETS, run_pyparse(paths, "--analyze")):
        got = dict(r["analysis"])
        assert got.pop("parse_errors") == []
        assert got == fastapi_reference.analyze(s), s
        if s in LAUNCHES:
            assert got["launch_strings"] == LAUNCHES[s], s


# ---- Unicode tables ----


def test_unicode_tables_agree_with_unicodedata():
    """Our generated tables against CPython's own character database, over the
    code points both versions have assigned."""
    import unicodedata

    tables = json.loads(subprocess.run([program("pyparse"), "--unicode"], capture_output=True, text=True, check=True).stdout)

    def as_set(name):
        return {cp for lo, hi in tables[name] for cp in range(lo, hi + 1)}

    ours = {name: as_set(name) for name in ("xid_start", "xid_continue", "numeric", "printable")}
    oracles = {
        "xid_start": lambda c: c != "_" and c.isidentifier(),
        "xid_continue": lambda c: ("a" + c).isidentifier(),
        "numeric": lambda c: unicodedata.category(c) in ("Nd", "Nl", "No"),
        "printable": lambda c: c.isprintable(),
    }
    wrong = []
    for cp in range(0x110000):
        c = chr(cp)
        if unicodedata.category(c) == "Cn":
            continue
        for name, oracle in oracles.items():
            if (cp in ours[name]) != oracle(c):
                wrong.append(f"U+{cp:04X} {name}: ours {cp in ours[name]}")
    assert not wrong, "\n".join(wrong[:20])
