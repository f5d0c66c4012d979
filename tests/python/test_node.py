"""Node repositories from end to end: scan() on fixture trees, and analyze()
on the same inventories, which must give the same answer."""
import json

import pytest

import tolvane
from _trees import converse_tree, inventory, write_tree


def techs(app):
    return [(t.name, t.kind, t.role) for t in app.technologies]


def diags(result):
    return [(d.code, d.path, d.message) for d in result.diagnostics]


PNPM_MONOREPO = {
    "package.json": {"name": "mono", "private": True, "packageManager": "pnpm@9.1.0",
                     "scripts": {"build": "turbo run build"}, "devDependencies": {"turbo": "^2"}},
    "pnpm-workspace.yaml": "packages:\n  - 'apps/*'\n  - \"packages/*\"  # libraries\n  - '!packages/legacy'\n"
                           "  - tools/*\n",
    "pnpm-lock.yaml": "lockfileVersion: '9.0'\n",
    "apps/web/package.json": {"name": "web", "dependencies": {"next": "14.2.0", "React": "^18"},
                              "devDependencies": {"typescript": "^5"}, "scripts": {"build": "next build"},
                              "engines": {"node": ">=20"}},
    "apps/web/next.config.mjs": "export default {}\n",
    "apps/web/app/page.tsx": "export default function Page() {}\n",
    "apps/docs/package.json": {"name": "docs", "dependencies": {"astro": "^4"},
                               "scripts": {"build": "astro check && astro build"}},
    "apps/docs/astro.config.mjs": "",
    "apps/admin/package.json": {"name": "admin", "devDependencies": {"vite": "^5.2.0"},
                                "dependencies": {"vue": "^3"}, "scripts": {"dev": "vite"}},
    "apps/admin/index.html": "<!doctype html>\n",
    "apps/admin/vite.config.ts": "",
    "apps/admin/src/main.js": "",
    "packages/ui/package.json": {"name": "@mono/ui", "dependencies": {"react": "^18"},
                                 "scripts": {"build": "tsc -b"}},
    "packages/ui/src/button.tsx": "",
    "packages/legacy/package.json": {"name": "legacy", "dependencies": {"nuxt": "^3"}},
    "packages/broken/package.json": "{\"name\": \"broken\",}",
}


def check_pnpm_monorepo(result):
    apps = {a.application_dir: a for a in result.applications}
    assert [a.application_dir for a in result.applications] == [
        "apps/admin", "apps/docs", "apps/web", "packages/legacy"]

    web = apps["apps/web"]
    assert web.name == "web"
    # next.config.mjs is JavaScript
    assert techs(web) == [("nextjs", "framework", "primary"), ("javascript", "language", "supporting"),
                          ("typescript", "language", "supporting"), ("react", "ui-framework", "supporting")]
    react = web.technologies[3]
    assert [(e.kind, e.path, e.detail) for e in react.evidence] == [
        ("dependency-declared", "apps/web/package.json", "dependencies:React@^18")]
    [script] = web.build_scripts
    assert (script.name, script.command, script.argv) == ("build", "next build", ["next", "build"])
    # the root's "packageManager" field decides for every package below it
    assert (script.package_manager, script.package_manager_version) == ("pnpm", "9.1.0")
    assert script.source.path == "apps/web/package.json" and script.source.span is None
    [deps] = web.dependencies
    assert (deps.ecosystem, deps.package_manager, deps.package_manager_version) == ("node", "pnpm", "9.1.0")
    assert [(m.path, m.kind) for m in deps.manifests] == [("apps/web/package.json", "package-json")]
    assert [(d.group, d.name, d.raw) for d in deps.declared] == [
        ("dependencies", "React", "React@^18"), ("dependencies", "next", "next@14.2.0"),
        ("devDependencies", "typescript", "typescript@^5")]
    assert web.node.requires_node == ">=20"
    assert web.python is None and web.entrypoint is None
    assert [(e.path, e.detail) for e in web.evidence] == [
        ("apps/web/app/page.tsx", "apps/web/app/page.tsx"),
        ("apps/web/next.config.mjs", "apps/web/next.config.mjs"),
        ("apps/web/package.json", "dependencies:React@^18"),
        ("apps/web/package.json", "dependencies:next@14.2.0"),
        ("apps/web/package.json", "dependency:typescript")]

    docs = apps["apps/docs"]
    assert techs(docs) == [("astro", "framework", "primary"), ("javascript", "language", "supporting")]
    assert docs.build_scripts[0].argv is None

    admin = apps["apps/admin"]
    assert techs(admin) == [("vite", "build-tool", "primary"), ("javascript", "language", "supporting"),
                            ("typescript", "language", "supporting"), ("vue", "ui-framework", "supporting")]
    vite = admin.technologies[0]
    assert [(e.kind, e.path, e.detail) for e in vite.evidence] == [
        ("marker-file", "apps/admin/vite.config.ts", "config:apps/admin/vite.config.ts"),
        ("dependency-declared", "apps/admin/package.json", "devDependencies:vite@^5.2.0"),
        ("marker-file", "apps/admin/index.html", "marker:apps/admin/index.html"),
        ("marker-file", "apps/admin/package.json", "qualification:standalone")]
    assert admin.build_scripts == []
    assert admin.node.requires_node is None

    # excluded from the workspace, but still a Nuxt application
    assert techs(apps["packages/legacy"]) == [("nuxt", "framework", "primary")]

    ws = result.workspace
    assert (ws.kind, ws.path, ws.virtual_root) == ("pnpm", ".", True)
    assert ws.members == [".", "apps/admin", "apps/docs", "apps/web", "packages/broken", "packages/ui"]
    assert ("TL402", ".", "workspace members glob `tools/*` matched nothing") in diags(result)

    [broken] = [d for d in result.diagnostics if d.code == "TL203"]
    assert broken.path == "packages/broken/package.json"
    assert broken.severity == "warning"
    assert broken.message.startswith(
        "Node manifest or workspace metadata could not be parsed: invalid JSON: line 1, column ")


def test_pnpm_monorepo_scan(tmp_path):
    root = write_tree(tmp_path, PNPM_MONOREPO)
    check_pnpm_monorepo(tolvane.scan(root))


def test_pnpm_monorepo_analyze_matches_scan(tmp_path):
    root = write_tree(tmp_path, PNPM_MONOREPO)
    files, contents = inventory(root)
    scanned = tolvane.scan(root)
    analyzed = tolvane.analyze(files, contents)
    assert analyzed.status == "complete"
    check_pnpm_monorepo(analyzed)
    assert json.loads(analyzed.to_json())["applications"] == json.loads(scanned.to_json())["applications"]


def test_analyze_asks_for_package_json_before_reporting(tmp_path):
    root = write_tree(tmp_path, PNPM_MONOREPO)
    files, contents = inventory(root)
    first = tolvane.analyze(files, {})
    asked = {r.path for r in first.file_requests}
    assert "apps/web/package.json" in asked
    # nothing is reported about a package.json the caller was asked for
    assert not [d for d in first.diagnostics if d.code == "TL203"]
    assert first.status != "complete"


NPM_WORKSPACES = {
    "package.json": {"name": "site-root", "workspaces": {"packages": ["packages/*", "  ", 7, "."]}},
    "package-lock.json": "{}",
    "packages/shop/package.json": {"name": "shop", "dependencies": {"@sveltejs/kit": "^2", "svelte": "^4"},
                                   "scripts": {"build": "vite build"}},
    "packages/shop/svelte.config.js": "",
    "packages/shop/yarn.lock": "",
    "packages/blog/package.json": {"name": "blog", "devDependencies": {"@remix-run/dev": "2", "solid-js": "1"},
                                   "scripts": {"build": 5}},
    "packages/blog/package-lock.json": "{}",
    "packages/blog/yarn.lock": "",
    "packages/start/package.json": {"dependencies": {"@tanstack/react-start": "1", "@tanstack/start": "1",
                                                     "next": "15"}},
    "packages/lib/package.json": {"name": "lib", "dependencies": {"react": "18"}},
}


def test_npm_workspaces(tmp_path):
    root = write_tree(tmp_path, NPM_WORKSPACES)
    result = tolvane.scan(root)
    apps = {a.application_dir: a for a in result.applications}
    assert sorted(apps) == ["packages/blog", "packages/shop", "packages/start"]
    # the root package matched by "." is listed once, as "."
    assert (result.workspace.kind, result.workspace.members) == (
        "npm", [".", "packages/blog", "packages/lib", "packages/shop", "packages/start"])

    shop = apps["packages/shop"]
    assert techs(shop) == [("sveltekit", "framework", "primary"), ("javascript", "language", "supporting"),
                           ("svelte", "ui-framework", "supporting")]
    # the nearest directory with a lock file decides
    assert shop.build_scripts[0].package_manager == "yarn"
    assert shop.dependencies[0].package_manager == "yarn"

    blog = apps["packages/blog"]
    assert techs(blog) == [("remix", "framework", "primary"), ("solid", "ui-framework", "supporting")]
    assert blog.build_scripts == []
    assert blog.dependencies[0].package_manager is None
    assert [(d.code, d.path, d.message) for d in blog.diagnostics] == [
        ("TL308", "packages/blog", "Node package manager is ambiguous: npm, yarn")]

    start = apps["packages/start"]
    assert start.name is None
    assert techs(start) == [("nextjs", "framework", "primary"), ("tanstack-start", "framework", "primary")]
    assert [e.detail for e in start.technologies[1].evidence] == [
        "dependencies:@tanstack/react-start@1", "dependencies:@tanstack/start@1"]
    assert [(d.code, d.message) for d in start.diagnostics] == [
        ("TL101", "multiple primary technologies detected in one application: nextjs, tanstack-start")]

    reported = diags(result)
    for expected in [
        ("TL203", "package.json",
         "Node manifest or workspace metadata could not be parsed: `workspaces` pattern at index 1 is empty"),
        ("TL203", "package.json",
         "Node manifest or workspace metadata could not be parsed: `workspaces` pattern at index 2 must be a string"),
        ("TL203", "packages/blog/package.json",
         "Node manifest or workspace metadata could not be parsed: `scripts.build` must be a string"),
        ("TL308", "packages/blog", "Node package manager is ambiguous: npm, yarn"),
        ("TL101", "packages/start", "multiple primary technologies detected in one application: nextjs, tanstack-start"),
    ]:
        assert expected in reported


def test_node_ecosystem_off_reports_nothing_node(tmp_path):
    root = write_tree(tmp_path, NPM_WORKSPACES)
    result = tolvane.scan(root, ecosystems=["python"])
    assert result.applications == []
    assert not [d for d in result.diagnostics if d.code in ("TL203", "TL308", "TL101")]


DJANGO_WITH_VITE = {
    "pyproject.toml": "[project]\nname = \"shop\"\nversion = \"1.0\"\nrequires-python = \">=3.11\"\n"
                      "dependencies = [\"django>=5\"]\n",
    "manage.py": "import os\nos.environ.setdefault(\"DJANGO_SETTINGS_MODULE\", \"shop.settings\")\n",
    "shop/__init__.py": "",
    "shop/settings.py": "",
    "package.json": {"name": "shop-frontend", "devDependencies": {"vite": "^5.1.0"},
                     "dependencies": {"react": "^18.2.0"}, "scripts": {"build": "vite build", "dev": "vite"},
                     "engines": {"node": ">=20"}},
    "package-lock.json": "{}",
    "index.html": "<!doctype html>\n",
    "vite.config.js": "export default {}\n",
    "frontend/main.jsx": "",
    ".nvmrc": "20.11.1\n",
}


def test_django_project_with_vite_front_end_at_the_same_directory(tmp_path):
    result = tolvane.scan(write_tree(tmp_path, DJANGO_WITH_VITE))
    [app] = result.applications
    assert app.application_dir == "."
    assert app.name == "shop"  # the Python application already had a primary technology
    assert techs(app) == [("django", "framework", "primary"), ("vite", "build-tool", "supporting"),
                          ("javascript", "language", "supporting"), ("python", "language", "supporting"),
                          ("react", "ui-framework", "supporting")]
    assert [d.ecosystem for d in app.dependencies] == ["node", "python"]
    node = app.dependencies[0]
    assert node.package_manager == "npm"
    assert [d.raw for d in node.declared] == ["react@^18.2.0", "vite@^5.1.0"]
    assert app.python is not None and app.python.requires_python == ">=3.11"
    assert app.node.requires_node == ">=20"
    assert [(p.source, p.value) for p in app.node.version_pins] == [(".nvmrc", "20.11.1")]
    [script] = app.build_scripts
    assert (script.command, script.argv, script.package_manager) == ("vite build", ["vite", "build"], "npm")
    # the application's evidence is that of its technologies, ordered by path
    paths = [e.path for e in app.evidence]
    assert paths == sorted(paths, key=lambda p: p.encode())
    assert {"pyproject.toml", "package.json", "index.html", "vite.config.js", "frontend/main.jsx"} <= set(paths)
    assert not [d for d in result.diagnostics if d.code in ("TL101", "TL203", "TL308")]

    files, contents = inventory(tmp_path)
    analyzed = tolvane.analyze(files, contents)
    assert json.loads(analyzed.to_json())["applications"] == json.loads(result.to_json())["applications"]


INERTIA = {
    "pyproject.toml": "[project]\nname = \"crm\"\nversion = \"0.1\"\n"
                      "dependencies = [\n  \"django>=5\",\n  \"cross-inertia>=0.3\",\n]\n",
    "manage.py": "",
    "package.json": {"name": "crm-ui", "dependencies": {"@inertiajs/react": "^1.0.0", "react": "^18"},
                     "devDependencies": {"@inertiajs/vite": "^1", "vite": "^5"}},
    "vite.config.ts": "",
    "resources/app.tsx": "",
    # an Inertia package elsewhere joins no Python application
    "admin/package.json": {"name": "admin", "dependencies": {"@inertiajs/vue3": "1", "next": "14"}},
}


def test_inertia_bridge(tmp_path):
    result = tolvane.scan(write_tree(tmp_path, INERTIA))
    apps = {a.application_dir: a for a in result.applications}
    assert sorted(apps) == [".", "admin"]
    crm = apps["."]
    assert crm.name == "crm"
    assert ("cross-inertia", "integration", "supporting") in techs(crm)
    assert not [t for t in crm.technologies if t.name == "inertia"]
    [bridge] = [t for t in crm.technologies if t.name == "cross-inertia"]
    assert [(e.kind, e.path, e.detail) for e in bridge.evidence] == [
        ("dependency-declared", "package.json", "dependencies:@inertiajs/react@^1.0.0"),
        ("dependency-declared", "package.json", "devDependencies:@inertiajs/vite@^1"),
        ("dependency-declared", "pyproject.toml", "cross-inertia>=0.3 in `project`"),
    ]
    # the Vite of an application led by Django stays a supporting tool
    assert ("vite", "build-tool", "supporting") in techs(crm)
    assert [t.name for t in apps["admin"].technologies] == ["nextjs"]


def scanned_and_conversed(root):
    """The scan of root and the analyze() conversation over the same tree,
    which must agree on the applications and diagnostics."""
    scanned = tolvane.scan(root)
    conversed, _ = converse_tree(root)
    assert json.loads(conversed.to_json())["applications"] == json.loads(scanned.to_json())["applications"]
    assert diags(conversed) == diags(scanned)
    return scanned, conversed


PNPM_SETTINGS = "onlyBuiltDependencies:\n  - esbuild\ncatalog:\n  react: ^18\noverrides:\n  'lodash@<4': ^4\n"


@pytest.mark.parametrize("text, message, members", [
    (PNPM_SETTINGS, None, ["."]),
    ("allowBuilds:\n  esbuild: true\n", None, ["."]),
    ("", "missing root `packages` key", ["."]),
    ("# settings come later\n\n", "missing root `packages` key", ["."]),
    ("esbuild\n", "missing root `packages` key", ["."]),
    ("packages:\n  - apps/*\n" + PNPM_SETTINGS, None, [".", "apps/web"]),
])
def test_pnpm_settings_file(tmp_path, text, message, members):
    root = write_tree(tmp_path, {
        "package.json": {"name": "mono"},
        "pnpm-workspace.yaml": text,
        "apps/web/package.json": {"name": "web"},
    })
    scanned, conversed = scanned_and_conversed(root)
    expected = [("TL203", "pnpm-workspace.yaml",
                 "Node manifest or workspace metadata could not be parsed: " + message)] if message else []
    assert [d for d in diags(scanned) if d[0] == "TL203"] == expected
    # A file read but not parsed leaves both roads complete.
    assert (scanned.completeness, conversed.completeness) == ("complete", "complete")
    for result in scanned, conversed:
        assert (result.workspace.kind, result.workspace.members) == ("pnpm", members)


def vite_member(config=True):
    tree = {"apps/web/package.json": {"name": "web", "dependencies": {"vue": "^3"}},
            "apps/web/index.html": "<!doctype html>\n",
            "apps/web/src/main.js": ""}
    if config:
        tree["apps/web/vite.config.js"] = "export default {}\n"
    return tree


HOIST_ROOT = {"name": "mono", "devDependencies": {"vite": "^5.2.0", "vue": "^3"}}


@pytest.mark.parametrize("tree, app_dir", [
    pytest.param({"package.json": {**HOIST_ROOT, "workspaces": ["apps/*"]}, **vite_member()},
                 "apps/web", id="npm-workspaces"),
    pytest.param({"package.json": HOIST_ROOT, "pnpm-workspace.yaml": "packages: ['apps/*']\n", **vite_member()},
                 "apps/web", id="pnpm-packages"),
    pytest.param({"package.json": {**HOIST_ROOT, "workspaces": ["apps/*"]}, **vite_member(config=False)},
                 None, id="no-config"),
    pytest.param({"package.json": {**HOIST_ROOT, "workspaces": ["libs/*"]}, "libs/x/package.json": {},
                  **vite_member()},
                 None, id="not-a-member"),
    pytest.param({"package.json": HOIST_ROOT, **vite_member()}, None, id="no-workspace"),
])
def test_vite_hoisted_to_the_workspace_root(tmp_path, tree, app_dir):
    root = write_tree(tmp_path, tree)
    for result in scanned_and_conversed(root):
        assert [a.application_dir for a in result.applications] == ([app_dir] if app_dir else [])
        if not app_dir:
            continue
        [web] = result.applications
        assert web.name == "web"
        # Vite alone is inherited: the root's vue does not add to the member's own.
        assert techs(web) == [("vite", "build-tool", "primary"), ("javascript", "language", "supporting"),
                              ("vue", "ui-framework", "supporting")]
        assert [(e.kind, e.path, e.detail) for e in web.technologies[0].evidence] == [
            ("marker-file", "apps/web/vite.config.js", "config:apps/web/vite.config.js"),
            ("dependency-declared", "package.json", "devDependencies:vite@^5.2.0 (workspace root)"),
            ("marker-file", "apps/web/index.html", "marker:apps/web/index.html"),
            ("marker-file", "apps/web/package.json", "qualification:standalone")]
        # The member declares what it declares: the root's entries stay the root's.
        [deps] = web.dependencies
        assert [d.raw for d in deps.declared] == ["vue@^3"]


def test_nested_braces_in_workspace_patterns(tmp_path):
    # Expanded as brace-expansion does: a, b and c, never "a}" or "{b}".
    root = write_tree(tmp_path, {
        "package.json": {"name": "mono", "private": True, "workspaces": ["packages/{a,{b,c}}"]},
        **{f"packages/{n}/package.json": {"name": n, "dependencies": {"next": "14.2.0"}} for n in "abcd"},
    })
    scanned, conversed = scanned_and_conversed(root)
    for result in scanned, conversed:
        assert result.workspace.members == [".", "packages/a", "packages/b", "packages/c"]
        assert not [d for d in diags(result) if d[0] in ("TL203", "TL402")]
