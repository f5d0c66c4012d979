"""Go repositories from end to end: modules, main packages and the start
command through scan(), and the finished analyze() conversation on the same
trees, which must give the same answer."""
import json

import pytest

import tolvane
from _trees import converse_tree, write_tree

MAIN = "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(\"up\") }\n"
LIB = "package lib\n\n// Run does the work.\nfunc Run() {}\n"
VITE = {"name": "web", "private": True, "scripts": {"build": "vite build"},
        "devDependencies": {"vite": "^5.2.0"}, "dependencies": {"react": "^18"}}


def mod(path, body=""):
    return f"module {path}\n\ngo 1.22\n{body}"


def requiring(*lines):
    return "\nrequire (\n" + "".join(f"\t{line}\n" for line in lines) + ")\n"


TREES = {
    "root main": {"go.mod": mod("example.com/notes/v2", "toolchain go1.22.5\n"), "go.sum": "",
                  "main.go": MAIN, "internal/db/db.go": LIB, ".tool-versions": "golang 1.22.5\n"},
    "cmd/api and cmd/worker": {"go.mod": mod("github.com/acme/platform"), "cmd/api/main.go": MAIN,
                               "cmd/worker/main.go": MAIN, "internal/queue/queue.go": LIB},
    "cmd named after the module": {
        "go.mod": mod("github.com/acme/api", requiring("github.com/gin-gonic/gin v1.9.1",
                                                       "golang.org/x/net v0.20.0 // indirect")),
        "cmd/api/main.go": MAIN, "cmd/migrate/main.go": MAIN},
    "library with examples": {"go.mod": mod("example.com/lib"), "lib.go": LIB, "examples/demo/main.go": MAIN},
    "beside a node front end": {
        "go.mod": mod("github.com/acme/notes", requiring("github.com/labstack/echo/v4 v4.11.4")),
        "main.go": MAIN, "server/server.go": LIB, "web/package.json": VITE, "web/index.html": "<!doctype html>\n",
        "web/vite.config.ts": "export default {}\n", "web/src/main.tsx": "export {}\n"},
    "nested modules": {"go.mod": mod("example.com/root"), "root.go": LIB,
                       "tools/go.mod": mod("example.com/root/tools"), "tools/cmd/gen/main.go": MAIN,
                       "services/api/go.mod": mod("example.com/api"), "services/api/main.go": MAIN},
    "go.work with two members": {"go.work": "go 1.23\n\nuse (\n\t./api\n\t./worker\n)\n",
                                 "api/go.mod": mod("example.com/api"), "api/main.go": MAIN,
                                 "worker/go.mod": mod("example.com/worker"), "worker/main.go": MAIN},
    "build tags": {"go.mod": mod("example.com/svc"), "lib.go": LIB,
                   "tools/gen.go": "//go:build ignore\n\npackage main\n\nfunc main() {}\n",
                   "tools/tools.go": "//go:build tools\n\npackage tools\n",
                   "winsvc/main_windows.go": MAIN},
    "test-only mains": {"go.mod": mod("example.com/lib"), "lib.go": LIB, "main_test.go": MAIN,
                        "cmd/x/x_test.go": MAIN},
    "vendor": {"go.mod": mod("example.com/app"), "main.go": MAIN, "vendor/modules.txt": "# github.com/x/y v1.0.0\n",
               "vendor/github.com/x/y/go.mod": mod("github.com/x/y"), "vendor/github.com/x/y/main.go": MAIN},
    "hugo site": {"go.mod": mod("github.com/me/site", requiring("github.com/google/docsy v0.8.0 // indirect")),
                  "hugo.toml": "baseURL = '/'\n", "content/_index.md": "# Hi\n"},
    "malformed go.mod": {"go.mod": "module example.com/app\n\nrequire github.com/go-chi/chi/v5\n",
                         "main.go": MAIN},
}


def rows(result):
    """Each Go application in one line: dir, name, technologies (* primary), start, build, requires, pins."""
    out = []
    for a in result.applications:
        [go] = [r for r in a.runtimes if r.ecosystem == "go"] or [None]
        if go is None:
            continue
        techs = ",".join(t.name + ("*" if t.role == "primary" else "") for t in a.technologies)
        pins = ",".join(f"{p.source}={p.value}" for p in go.version_pins)
        out.append(f"{a.application_dir} {a.name} {techs} start={a.start and a.start.command} "
                   f"build={[b.command for b in a.build_scripts]} requires={go.requires} pins={pins}")
    return out


# name -> (the workspace kind and members, the Go applications, the diagnostics' codes and paths)
EXPECTED = {
    "root main": (None, [
        ". example.com/notes/v2 go* start=./bin/notes build=['go build -o ./bin/notes .'] requires=1.22 "
        "pins=.tool-versions=1.22.5,go.mod=go1.22.5"], []),
    "cmd/api and cmd/worker": (None, [
        ". github.com/acme/platform go* start=None build=[] requires=1.22 pins="], [("TL107", "go.mod")]),
    "cmd named after the module": (None, [
        ". github.com/acme/api gin*,go start=./bin/api build=['go build -o ./bin/api ./cmd/api'] requires=1.22 pins="],
        []),
    "library with examples": (None, [], [("TL102", None)]),
    "beside a node front end": (None, [
        ". github.com/acme/notes echo*,go start=./bin/notes build=['go build -o ./bin/notes .'] requires=1.22 pins="],
        []),
    "nested modules": (None, [
        "services/api example.com/api go* start=./bin/api build=['go build -o ./bin/api .'] requires=1.22 pins=",
        "tools example.com/root/tools go* start=./bin/tools build=['go build -o ./bin/tools ./cmd/gen'] "
        "requires=1.22 pins="], []),
    "go.work with two members": (("go", ["api", "worker"]), [
        "api example.com/api go* start=./bin/api build=['go build -o ./bin/api .'] requires=1.22 pins=go.work=1.23",
        "worker example.com/worker go* start=./bin/worker build=['go build -o ./bin/worker .'] requires=1.22 "
        "pins=go.work=1.23"], []),
    # A main package for Windows only still builds on some platform.
    "build tags": (None, [
        ". example.com/svc go* start=./bin/svc build=['go build -o ./bin/svc ./winsvc'] requires=1.22 pins="], []),
    "test-only mains": (None, [], [("TL102", None)]),
    "vendor": (None, [". example.com/app go* start=./bin/app build=['go build -o ./bin/app .'] requires=1.22 pins="],
               []),
    "hugo site": (None, [], [("TL102", None)]),
    "malformed go.mod": (None, [
        ". example.com/app go* start=./bin/app build=['go build -o ./bin/app .'] requires=None pins="],
        [("TL204", "go.mod")]),
}


@pytest.mark.parametrize("name", sorted(TREES))
def test_layouts(tmp_path, name):
    result = tolvane.scan(write_tree(tmp_path, TREES[name]))
    workspace, applications, diagnostics = EXPECTED[name]
    assert (result.workspace and (result.workspace.kind, result.workspace.members)) == workspace
    assert rows(result) == applications
    assert [(d.code, d.path) for d in result.diagnostics] == diagnostics


def test_the_node_front_end_stays_its_own_application(tmp_path):
    result = tolvane.scan(write_tree(tmp_path, TREES["beside a node front end"]))
    assert [(a.application_dir, a.technologies[0].name) for a in result.applications] == [(".", "echo"), ("web", "vite")]
    go = result.applications[0]
    [deps] = go.dependencies
    assert (deps.ecosystem, deps.package_manager, [(m.path, m.kind) for m in deps.manifests]) == (
        "go", "go", [("go.mod", "go-mod")])
    assert [(d.group, d.raw, d.source.span.start_line) for d in deps.declared] == [
        ("require", "github.com/labstack/echo/v4 v4.11.4", 6)]
    assert go.start.argv == ["./bin/notes"] and go.start.source.path == "go.mod"
    assert go.build_scripts[0].argv == ["go", "build", "-o", "./bin/notes", "."]
    assert go.python is None and go.node is None


def test_messages_name_what_to_fix(tmp_path):
    several = tolvane.scan(write_tree(tmp_path / "a", TREES["cmd/api and cmd/worker"]))
    assert [d.message for d in several.applications[0].diagnostics] == [
        "several main packages could run the application: cmd/api, cmd/worker"]
    broken = tolvane.scan(write_tree(tmp_path / "b", TREES["malformed go.mod"]))
    assert [d.message for d in broken.diagnostics] == [
        "Go manifest could not be parsed: line 3, column 1: usage: require module/path v1.2.3"]
    old = tolvane.scan(write_tree(tmp_path / "c", {"go.mod": "module a\n\ngo 1.22.0\ntoolchain go1.21.5\n",
                                                   "main.go": MAIN}))
    assert [(d.code, d.message) for d in old.diagnostics] == [
        ("TL702", "toolchain go1.21.5 is older than the go line 1.22.0")]


def test_a_workspace_above_the_root_claims_its_member(tmp_path):
    write_tree(tmp_path, TREES["go.work with two members"])
    result = tolvane.scan(tmp_path / "api")
    assert (result.upload_root, result.scan_origin) == ("..", "api")
    assert [a.application_dir for a in result.applications] == ["api", "worker"]


def test_go_alone_leaves_the_front_end_out(tmp_path):
    result = tolvane.scan(write_tree(tmp_path, TREES["beside a node front end"]), ecosystems=["go"])
    assert [a.application_dir for a in result.applications] == ["."]


def comparable(result):
    doc = json.loads(result.to_json())
    return {key: doc[key] for key in ("status", "completeness", "workspace", "applications", "diagnostics")}


@pytest.mark.parametrize("name", sorted(TREES))
def test_finished_conversation_equals_scan(tmp_path, name):
    root = write_tree(tmp_path, TREES[name])
    result, _ = converse_tree(root)
    assert comparable(result) == comparable(tolvane.scan(root))
