"""Coding declarations (PEP 263) read as CPython reads them. The decoder is
checked against compile() through build/test/pyparse --decode, on a table of
declarations, on seeded random codec names and on the standard library's
bad_coding files; then the outcomes through scan()."""
import ast
import codecs
import encodings.aliases
import json
import os
import random
import subprocess
import sys
import sysconfig
import warnings
from pathlib import Path

import pytest

import tolvane
from _programs import program
from _trees import converse_tree, write_tree

BODY = b"s = 'caf\xe9'\n"

DECLARATIONS = [
    b"# -*- coding: latin-1 -*-\n" + BODY,
    b"# coding=iso-8859-15\n" + BODY,
    b"#!/usr/bin/env python\n# vim: set fileencoding=cp1252 :\ns = '\x80'\n",
    b"# coding: cp1252\ns = '\x81'\n",
    b"# coding: cp1252\r\n\r\ns = '\x81'\r\n",
    b"# coding: ascii\ns = '\xe9'\n",
    b"# coding: iso8859_7\ns = '\xae'\n",
    b"# coding: uft-8\nx = 1\n",
    b"# coding: uft-8",
    b"# coding: 1\n",
    b"# codingg: latin-1 coding: uft-8\n",
    b"\xef\xbb\xbf# coding: latin-1\nx = 1\n",
    b"\xef\xbb\xbf#coding: utf8\nprint('\xe6\x88\x91')\n",
    b"\xef\xbb\xbf# coding: UTF_8\nx = 1\n",
    b"\xef\xbb\xbf# coding: utf-8-sig\nx = '\xc3\xa9'\n",
    b"x = 1\n# coding: uft-8\n",
    b"x = 1 # coding: uft-8\n",
    b"\n# coding: uft-8\n",
    b"#\n#\n# coding: uft-8\n",
    b"# coding: koi8-r\ns = '\xc1'\n",
    b"# coding: mac-roman\ns = '\x8e'\n",
    b"# coding: Latin_1_x\n" + BODY,
    b"# coding:\tlatin1\n" + BODY,
    b"# coding: latin\n" + BODY,
    b"# coding: L1\n" + BODY,
    b"# coding: ISO_8859-1:1987\n" + BODY,
    b"# coding: windows-1252\ns = '\x80'\n",
    b"# coding: cp-1252\n" + BODY,
    b"  \x0c# coding= cp1251\ns = '\xc0'\n",
    b"# coding: latin-1\r\n" + BODY.replace(b"\n", b"\r\n"),
    b"# coding: latin-1\r" + BODY.replace(b"\n", b"\r"),
    b"# coding: utf-8\n" + BODY,
    b"# coding: u8\ns = '\xc3\xa9'\n",
    b"# coding: utf_8_sig\nx = 1\n",
    b"# coding: hex\nx = 1\n",
    b"# coding: rot-13\nx = 1\n",
    b"# coding: shift_jis\ns = '\x82\xa0'\n",
    b"# coding: euc_jp\nx = 1\n",
    b"# coding: cp037\nx = 1\n",
    b"x = '\xe9'\n",
    b"\xef\xbb\xbfx = 1\n",
]

pytestmark = pytest.mark.skipif(sys.implementation.name != "cpython", reason="the oracle is CPython's compile()")


def decode_ours(tmp_path, sources):
    paths = []
    for i, data in enumerate(sources):
        path = tmp_path / f"{i}.py"
        path.write_bytes(data)
        paths.append(str(path))
    out = subprocess.run([program("pyparse"), "--decode"], input="\n".join(paths), capture_output=True, text=True,
                         check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def disagreement(data, ours):
    """Why our reading of data differs from CPython's, or None. Every body
    above is valid Python once decoded, so a SyntaxError from compile() is
    about the encoding."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tree = ast.dump(ast.parse(data))
            theirs = None
        except SyntaxError as e:
            tree, theirs = None, e.msg
    outcome = ours["outcome"]
    if outcome == "text":
        try:
            mine = ast.dump(ast.parse(ours["text"].removeprefix("\ufeff")))
        except SyntaxError:  # decoded to something that is not Python (EBCDIC, say): CPython must agree
            mine = None
        return None if mine == tree else f"CPython {theirs or 'reads it'}; we read {ours['text']!r}"
    if outcome == "error":
        return None if theirs == ours["text"] else f"CPython says {theirs!r}, we say {ours['text']!r}"
    if outcome == "not_utf8":
        return None if theirs is not None and "utf-8" in theirs.lower() else f"CPython says {theirs!r}, we say not UTF-8"
    # A codec we leave undecoded: CPython must know it as a text encoding.
    info = codecs.lookup(ours["text"])
    return None if info._is_text_encoding and info.name not in ("utf-8", "utf-8-sig") else f"unsupported {info.name}"


def test_declarations_read_as_cpython_reads_them(tmp_path):
    ours = decode_ours(tmp_path, DECLARATIONS)
    wrong = [(data, why) for data, r in zip(DECLARATIONS, ours) if (why := disagreement(data, r))]
    assert not wrong, "\n".join(f"{d!r}: {w}" for d, w in wrong)
    # The table reaches every outcome.
    assert {r["outcome"] for r in ours} == {"text", "error", "not_utf8", "unsupported"}


def mangled(rng, name):
    out = []
    for c in name:
        r = rng.random()
        if c in "-_." and r < 0.4:
            c = rng.choice("-_.")
        elif r < 0.15:
            c = c.upper()
        elif r < 0.18:
            c = rng.choice("xz9-_")
        out.append(c)
    if rng.random() < 0.1:
        out.append(rng.choice(["-", "_", "--x", ".1"]))
    return "".join(out)


def test_random_codec_names_against_cpython(tmp_path):
    seed = int(os.environ.get("TOLVANE_SEED", random.randrange(2**32)))
    print("seed", seed)
    rng = random.Random(seed)
    names = sorted(set(encodings.aliases.aliases) | set(encodings.aliases.aliases.values()))
    sources = []
    for _ in range(400):
        name = mangled(rng, rng.choice(names))
        line = rng.choice([b"# coding: %s\n", b"# -*- coding: %s -*-\n", b"#!python\n# vim: fileencoding=%s\n"])
        sources.append(line % name.encode() + b"x = 1\n" + (BODY if rng.random() < 0.5 else b""))
    ours = decode_ours(tmp_path, sources)
    wrong = [(data, why) for data, r in zip(sources, ours) if (why := disagreement(data, r))]
    assert not wrong, f"seed {seed}\n" + "\n".join(f"{d!r}: {w}" for d, w in wrong[:20])


def test_standard_library_bad_coding_files(tmp_path):
    test_dir = Path(sysconfig.get_paths()["stdlib"]) / "test"
    files = sorted(test_dir.glob("bad_coding*.py")) + sorted(test_dir.glob("tokenizedata/bad_coding*.py"))
    if not files:
        pytest.skip(f"no bad_coding*.py under {test_dir}")
    sources = [f.read_bytes() for f in files]
    ours = decode_ours(tmp_path, sources)
    wrong = [(f, why) for f, data, r in zip(files, sources, ours) if (why := disagreement(data, r))]
    assert not wrong, wrong


APP = b"from fastapi import FastAPI\n\napp = FastAPI()\n"
DECLARED = '[project]\nname = "svc"\nversion = "1"\ndependencies = ["fastapi>=0.110"]\n'


@pytest.mark.parametrize("main, entrypoint, diagnostics", [
    # A declared single-byte encoding is read: the app is found.
    (b"# -*- coding: latin-1 -*-\n" + APP + b"s = '\xe9'\n", "main:app", []),
    (b"# vim: set fileencoding=koi8_r :\n" + APP + b"s = '\xc1'\n", "main:app", []),
    # CPython refuses these files (its message stands for None): so do we, where the declared name stands.
    (b"# coding: uft-8\n" + APP, None, [("TL200", None, (1, 11, 1, 16))]),
    (b"\xef\xbb\xbf# coding: latin-1\n" + APP, None, [("TL200", None, (1, 11, 1, 18))]),
    (b"#!/usr/bin/env python\n# coding: ascii\n" + APP + b"s = '\xe9'\n", None, [("TL200", None, (2, 11, 2, 16))]),
    # A codec we do not decode: the file is named, not misread.
    (b"# coding: shift_jis\n" + APP + b"s = '\x82\xa0'\n", None,
     [("TL803", "file content could not be read: declared encoding shift_jis is not decoded", None)]),
])
def test_declarations_through_scan(tmp_path, main, entrypoint, diagnostics):
    if any(message is None for _, message, _ in diagnostics):
        with pytest.raises(SyntaxError) as e:
            compile(main, "main.py", "exec")
        diagnostics = [(code, message or f"Python syntax error: {e.value.msg}", span)
                       for code, message, span in diagnostics]
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "main.py": main})
    result = tolvane.scan(root)
    [app] = result.applications
    assert (app.entrypoint.as_string if app.entrypoint else None) == entrypoint
    found = [(d.code, d.message, d.span and (d.span.start_line, d.span.start_col, d.span.end_line, d.span.end_col))
             for d in [*app.diagnostics, *result.diagnostics] if d.code in ("TL200", "TL803") and d.path == "main.py"]
    assert list(dict.fromkeys(found)) == diagnostics
    assert result.completeness == ("partial" if any(c == "TL803" for c, _, _ in diagnostics) else "complete")


def test_spans_in_a_decoded_file_count_characters(tmp_path):
    # The error column agrees with CPython's, which counts characters.
    source = b"# coding: latin-1\n" + APP + b"s = '\xe9\xe9\xe9' )\n"
    root = write_tree(tmp_path, {"pyproject.toml": DECLARED, "main.py": source})
    with pytest.raises(SyntaxError) as e:
        compile(source, "main.py", "exec")
    [app] = tolvane.scan(root).applications
    [span] = {(d.span.start_line, d.span.start_col) for d in app.diagnostics if d.code == "TL200"}
    assert span == (e.value.lineno, e.value.offset)


FLASK_APP = b"from flask import Flask\n\napp = Flask(__name__)\n"


@pytest.mark.parametrize("files, code, evidence", [
    # The conventional file exists: it binds nothing, and the search goes on past it.
    ({"pyproject.toml": DECLARED, "main.py": b"# coding: uft-8\n" + APP},
     None, ("filename-convention", "main.py")),
    # The module the Procfile names exists: its attribute is what is missing.
    ({"requirements.txt": "flask\ngunicorn\n", "Procfile": "web: gunicorn app:app\n",
      "app.py": b"# coding: uft-8\n" + FLASK_APP}, "TL504", None),
])
def test_a_refused_declaration_is_a_file_with_a_syntax_error(tmp_path, files, code, evidence):
    refused = next(v for v in files.values() if isinstance(v, bytes))
    with pytest.raises(SyntaxError):
        compile(refused, "x.py", "exec")
    root = write_tree(tmp_path, files)
    for result in (tolvane.scan(root), converse_tree(root)[0]):
        [app] = result.applications
        codes = {d.code for d in app.diagnostics}
        assert "TL200" in codes and "TL503" not in codes
        if code:
            assert code in codes
        if evidence:
            assert evidence in {(e.kind, e.path) for t in app.technologies for e in t.evidence}
