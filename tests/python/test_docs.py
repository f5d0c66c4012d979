"""The README stays true: its generated table is current and its examples run."""
import base64
import json
import re
import subprocess
import sys

import pytest

import tolvane
from _programs import ROOT, program
from tolvane._tolvane import _diagnostic_codes

README = (ROOT / "README.md").read_text(encoding="utf-8")


def blocks(language):
    return re.findall(r"```%s\n(.*?)```" % language, README, re.S)


def test_generated_documentation_is_current():
    proc = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_diag_docs.py"), "--check",
                           "--program", program("diag_catalogue")], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr


def test_generated_words_are_current():
    # The schema's enums, the stub's Literals and the README's word lists
    # come from the registry's compiled words.
    proc = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_words.py"), "--check",
                           "--program", program("words")], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr


def test_the_command_line_offers_the_registered_ecosystems(tmp_path, capsys):
    from tolvane.__main__ import main
    from tolvane._tolvane import _ecosystems

    assert {"python", "node"} <= set(_ecosystems)
    for name in _ecosystems:
        tolvane.scan(tmp_path, ecosystems=[name])
    expected = ", ".join(map(repr, _ecosystems[:-1])) + " or " + repr(_ecosystems[-1])
    with pytest.raises(ValueError) as raised:
        tolvane.scan(tmp_path, ecosystems=["cobol"])
    assert str(raised.value) == "unknown ecosystem 'cobol'; expected " + expected
    assert main(["--help"]) == 0
    assert "--ecosystem {%s}" % ",".join(_ecosystems) in capsys.readouterr().out


def test_the_table_lists_every_code_once_with_its_severity():
    # The catalogue as the compiled core states it: every code the driver can raise on its own,
    # with its severity, must appear in the README row of that code.
    rows = re.findall(r"^\| (TL\d{3}) \| (\w+) \|", README, re.M)
    assert rows == [(code, severity) for code, severity, _ in _diagnostic_codes]
    assert len(set(rows)) == len(rows)
    seen = {}
    for result in (tolvane.scan("/nonexistent/tolvane"), tolvane.scan(".", application_dir="/abs"),
                   tolvane.scan(str(ROOT / "docs"), max_files=0)):
        seen.update({d.code: d.severity for d in result.diagnostics})
    assert {"TL100", "TL800", "TL501", "TL802"} <= set(seen)
    assert set(seen.items()) <= set(rows)


def test_python_examples_run(tmp_path):
    repo = tmp_path / "path" / "to" / "repo"
    (repo / "app").mkdir(parents=True)
    (repo / ".gitignore").write_text("build/\n")
    (repo / "pyproject.toml").write_text('[project]\nname = "api"\ndependencies = ["fastapi"]\n')
    (repo / "app" / "main.py").write_text("from fastapi import FastAPI\napp = FastAPI()\n")
    examples = blocks("python")
    assert len(examples) >= 2
    for source in examples:
        proc = subprocess.run([sys.executable, "-c", source], cwd=tmp_path, capture_output=True, text=True)
        assert proc.returncode == 0, source + proc.stderr
    # the conversation loop ends complete, as its comment says
    assert "complete complete" in proc.stdout


def test_inventory_example_runs(tmp_path):
    (example,) = blocks("json")
    (tmp_path / "inventory.json").write_text(example)
    proc = subprocess.run([sys.executable, "-m", "tolvane", "analyze", "inventory.json", "--format", "json"], cwd=tmp_path,
                          capture_output=True)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(example)
    contents = {p: (None if v is None else v.encode() if isinstance(v, str) else base64.b64decode(v["base64"]))
                for p, v in doc.pop("contents").items()}
    expected = tolvane.analyze(doc.pop("files"), contents, **doc)
    assert proc.stdout.decode() == expected.to_json() + "\n"
