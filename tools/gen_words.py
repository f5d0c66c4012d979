#!/usr/bin/env python3
"""Writes the registry's closed words into the files that list them: the enums
of docs/result.schema.json (with one package-manager condition per ecosystem
on DependencySet), the Literals of python/tolvane/_tolvane.pyi, the word
lists of README.md's result table and command line, and the command line's
own list in python/tolvane/_words.py. The words are read from
the compiled core, as the program `words` (built by tools/test) prints them.

    tools/gen_words.py [--program PATH]           rewrite the three files
    tools/gen_words.py --check [--program PATH]   exit 1 when one is out of date

PATH defaults to words in $TOLVANE_PROGRAM_DIR, else build/test.
"""

from __future__ import annotations

import json
import re
import sys
from typing import Callable, Dict, List

from _generated import HERE, run

README = HERE / "README.md"
SCHEMA = HERE / "docs" / "result.schema.json"
STUB = HERE / "python" / "tolvane" / "_tolvane.pyi"
WORDS = HERE / "python" / "tolvane" / "_words.py"

Words = Dict[str, List[str]]


def _union(lists) -> List[str]:
    out: List[str] = []
    for words in lists:
        out += [w for w in words if w not in out]
    return out


def vocabulary(doc: dict) -> Words:
    """Each closed list of words, in registry order."""
    analysed = [e for e in doc["ecosystems"] if e["analysed"]]
    words = {
        "ecosystems": [e["name"] for e in analysed],
        "technologies": _union(
            [e["technologies"] for e in analysed] + [b["technologies"] for b in doc["bridges"]]
            + [doc["deployment"]["technologies"]]
        ),
        "manifest_kinds": _union(e["manifest_kinds"] for e in analysed),
        "workspace_kinds": _union([e["workspace_kinds"] for e in analysed] + [[doc["mixed_workspace"]]]),
        "entrypoint_sources": _union(e["entrypoint_sources"] for e in analysed),
        "entrypoint_kinds": _union(e["entrypoint_kinds"] for e in analysed),
    }
    return words


def _managed(doc: dict) -> List[dict]:
    return [e for e in doc["ecosystems"] if e["analysed"] and e["package_managers"]]


def _manager_def(e: dict) -> str:
    return f"{e['title']}Manager"


def render_schema(text: str, doc: dict) -> str:
    schema = json.loads(text)
    defs = schema["$defs"]
    words = vocabulary(doc)
    defs["Technology"]["properties"]["name"]["enum"] = words["technologies"]
    defs["ManifestRef"]["properties"]["kind"]["enum"] = words["manifest_kinds"]
    defs["Workspace"]["properties"]["kind"]["enum"] = words["workspace_kinds"]
    defs["Entrypoint"]["properties"]["source"]["enum"] = words["entrypoint_sources"]
    defs["Entrypoint"]["properties"]["kind"]["enum"] = words["entrypoint_kinds"]
    dependency_set = defs["DependencySet"]
    dependency_set["properties"]["ecosystem"]["enum"] = words["ecosystems"]
    defs["Runtime"]["properties"]["ecosystem"]["enum"] = words["ecosystems"]
    refs = []
    for e in _managed(doc):
        defs[_manager_def(e)] = {"enum": e["package_managers"]}
        refs.append({"$ref": f"#/$defs/{_manager_def(e)}"})
    dependency_set["properties"]["package_manager"] = {"anyOf": refs + [{"type": "null"}]}
    for key in ("if", "then", "else"):
        dependency_set.pop(key, None)
    conditions = []
    for e in (e for e in doc["ecosystems"] if e["analysed"]):
        then: dict = {"properties": {
            "package_manager": {"anyOf": ([{"$ref": f"#/$defs/{_manager_def(e)}"}] if e["package_managers"] else [])
                                + [{"type": "null"}]},
            "manifests": {"items": {"properties": {"kind": {"enum": e["manifest_kinds"]}}}},
        }}
        if e["dependency_groups"]:
            then["properties"]["declared"] = {"items": {"properties": {"group": {"enum": e["dependency_groups"]}}}}
        conditions.append({"if": {"properties": {"ecosystem": {"const": e["name"]}}}, "then": then})
    dependency_set["allOf"] = conditions
    return json.dumps(schema, indent=2, ensure_ascii=False) + "\n"


def _literal(name: str, words: List[str]) -> str:
    inner = ", ".join(json.dumps(w) for w in words)
    line = f"{name}: TypeAlias = Literal[{inner}]"
    return line if len(line) <= 120 else f"{name}: TypeAlias = Literal[\n    {inner},\n]"


def _replace_literal(text: str, name: str, words: List[str]) -> str:
    pattern = re.compile(r"^%s: TypeAlias = Literal\[[^\]]*\]" % re.escape(name), re.M)
    if not pattern.search(text):
        raise SystemExit(f"the stub has no {name}")
    return pattern.sub(lambda _: _literal(name, words), text, count=1)


def render_stub(text: str, doc: dict) -> str:
    words = vocabulary(doc)
    for name, key in (("_Ecosystem", "ecosystems"), ("_TechnologyName", "technologies"),
                      ("_ManifestKind", "manifest_kinds"), ("_WorkspaceKind", "workspace_kinds"),
                      ("_EntrypointSource", "entrypoint_sources"), ("_EntrypointKind", "entrypoint_kinds")):
        text = _replace_literal(text, name, words[key])
    managed = _managed(doc)
    for e in managed:
        name = f"_{e['title']}PackageManager"
        if re.search(r"^%s: TypeAlias" % re.escape(name), text, re.M):
            text = _replace_literal(text, name, e["package_managers"])
        else:
            anchor = re.search(r"^_EvidenceKind: TypeAlias", text, re.M)
            assert anchor, "the stub has no _EvidenceKind"
            text = text[:anchor.start()] + _literal(name, e["package_managers"]) + "\n" + text[anchor.start():]
    union = " | ".join(f"_{e['title']}PackageManager" for e in managed) + " | None"
    block = re.search(r"^class DependencySet\b.*?^    def package_manager\(self\) -> ([^:]*): \.\.\.", text,
                      re.M | re.S)
    if not block:
        raise SystemExit("the stub's DependencySet has no package_manager")
    return text[:block.start(1)] + union + text[block.end(1):]


def render_readme(text: str, doc: dict) -> str:
    words = vocabulary(doc)

    def listed(label: str, key: str) -> Callable[[str], str]:
        def sub(t: str) -> str:
            pattern = re.compile(r"(%s \()[^)]*(\))" % label)
            if not pattern.search(t):
                raise SystemExit(f"README.md has no '{label} (...)'")
            return pattern.sub(lambda m: m.group(1) + " | ".join(words[key]) + m.group(2), t, count=1)
        return sub

    for step in (listed("Workspace      kind", "workspace_kinds"), listed("DependencySet  ecosystem", "ecosystems"),
                 listed("Runtime        ecosystem", "ecosystems"),
                 listed("ManifestRef    path, kind", "manifest_kinds"),
                 listed(r"Entrypoint     kind[^\n]*\n\s*source", "entrypoint_sources"),
                 listed("Entrypoint     kind", "entrypoint_kinds")):
        text = step(text)
    choice = "{" + ",".join(words["ecosystems"]) + "}"
    return re.sub(r"--ecosystem \{[^}]*\}", "--ecosystem " + choice, text)


def render_words(_old: str, doc: dict) -> str:
    """The command line's word lists, so that --help needs no extension."""
    names = ", ".join(json.dumps(w) for w in vocabulary(doc)["ecosystems"])
    return ('"""The registry\'s analysed ecosystems, for the command line. Generated by tools/gen_words.py; do not '
            'edit."""\n\nECOSYSTEMS = (' + names + ("," if names.count(",") == 0 else "") + ")\n")


def main(argv: List[str]) -> int:
    return run(argv, __doc__, "words", "gen_words.py",
               lambda doc: [(README, lambda old: render_readme(old, doc)), (SCHEMA, lambda old: render_schema(old, doc)),
                            (STUB, lambda old: render_stub(old, doc)), (WORDS, lambda old: render_words(old, doc))])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
