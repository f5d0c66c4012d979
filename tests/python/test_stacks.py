"""Stacks recognised but not analysed: a directory holding one of their
project files says so (TL105), keeps its sources from the analysed
ecosystems, and a vendor/ directory beside go.mod or composer.json is not
walked. A finished analyze() conversation says the same as the scan."""
import json

import pytest

import tolvane
from tolvane.__main__ import main
from _trees import comparable, converse_tree, write_tree

FLASK = '[project]\nname = "api"\ndependencies = ["flask"]\n'
NEXT = {"name": "web", "dependencies": {"next": "14.2.0"}}

# files -> the (path, stack) of each TL105, and the directories of the applications
CASES = {
    "rust": ({"Cargo.toml": ""}, [(".", "Rust")], []),
    "maven": ({"pom.xml": ""}, [(".", "Java")], []),
    "gradle": ({"build.gradle": ""}, [(".", "Java")], []),
    "gradle kotlin": ({"build.gradle.kts": ""}, [(".", "Java")], []),
    "dotnet": ({"src/Api/Api.csproj": ""}, [("src/Api", ".NET")], []),
    "elixir": ({"mix.exs": ""}, [(".", "Elixir")], []),
    "deno": ({"deno.json": "{}"}, [(".", "Deno")], []),
    "deno jsonc": ({"deno.jsonc": "{}"}, [(".", "Deno")], []),
    "nested": ({"services/pay/Cargo.toml": "", "services/shop/mix.exs": ""},
               [("services/pay", "Rust"), ("services/shop", "Elixir")], []),
    "once per stack and directory": ({"pom.xml": "", "build.gradle": "", "a.csproj": "", "b.csproj": "",
                                      "deno.json": "", "deno.jsonc": ""}, [(".", ".NET"), (".", "Deno"), (".", "Java")],
                                     []),
    "beside a real application": ({"pyproject.toml": FLASK, "Cargo.toml": ""}, [(".", "Rust")], ["."]),
    "beside a node application": ({"web/package.json": NEXT, "web/deno.json": "{}"}, [("web", "Deno")], ["web"]),
    "under a node application": ({"package.json": NEXT, "worker/Cargo.toml": ""}, [("worker", "Rust")], ["."]),
    "ignored by .gitignore": ({".gitignore": "legacy/\n", "legacy/Gemfile": "", "tools/Cargo.toml": ""},
                              [("tools", "Rust")], []),
    "names that only look alike": ({"go.mod.bak": "", "App.csproj.user": "", "Gemfile.lock": "",
                                    "docs/composer.json.txt": ""}, [], []),
}


def tl105(result):
    out = []
    for d in result.diagnostics:
        if d.code == "TL105":
            assert d.severity == "info"
            assert d.message.endswith(" project found but not analysed")
            out.append((d.path, d.message[:-len(" project found but not analysed")]))
    return out


@pytest.mark.parametrize("name", sorted(CASES))
def test_stacks_not_analysed(tmp_path, name):
    files, stacks, apps = CASES[name]
    root = write_tree(tmp_path, files)
    result = tolvane.scan(root)
    assert tl105(result) == stacks
    assert [a.application_dir for a in result.applications] == apps
    codes = {d.code for d in result.diagnostics}
    # No project of an analysed ecosystem at all: TL100 still says so.
    assert ("TL100" in codes) == (not apps and "pyproject.toml" not in files and "package.json" not in files)
    conversation, _ = converse_tree(root)
    assert comparable(conversation) == comparable(result)
    # A selection of analysed ecosystems still hears of the others.
    assert tl105(tolvane.scan(root, ecosystems=["node"])) == stacks


def test_their_sources_are_not_a_node_packages(tmp_path):
    root = write_tree(tmp_path, {"package.json": {"name": "web", "dependencies": {"next": "14"}}, "web/page.tsx": "",
                                 "server/go.mod": "", "server/assets/app.ts": "", "server/static/x.js": ""})
    [app] = tolvane.scan(root).applications
    typescript = {e.path for t in app.technologies if t.name == "typescript" for e in t.evidence}
    assert typescript == {"web/page.tsx"}
    assert "javascript" not in [t.name for t in app.technologies]


@pytest.mark.parametrize("marker,walked", [("go.mod", False), ("composer.json", False), ("Gemfile", False),
                                           (None, True)])
def test_vendor_is_left_out_only_beside_its_marker(tmp_path, marker, walked):
    files = {"vendor/ui/package.json": NEXT, "deep/vendor/x/package.json": NEXT}
    if marker:
        files[marker] = "{}"
    root = write_tree(tmp_path, files)
    dirs = [a.application_dir for a in tolvane.scan(root).applications]
    # A vendor/ directory away from the marker is walked as any other.
    assert dirs == (["deep/vendor/x", "vendor/ui"] if walked else ["deep/vendor/x"])
    conversation, _ = converse_tree(root)
    assert [a.application_dir for a in conversation.applications] == dirs


def test_the_report_says_why_nothing_was_found(tmp_path, capsys):
    root = write_tree(tmp_path, {"Cargo.toml": "[package]\nname = 'x'\n", "src/main.rs": "fn main() {}\n"})
    main([str(root)])
    text = capsys.readouterr().out
    assert "No applications found." in text
    assert "Rust project found but not analysed" in text
