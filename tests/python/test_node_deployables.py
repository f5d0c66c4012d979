"""Which Node packages are applications, what leads them and how production starts them, through scan and
through the finished analyze conversation."""
import json
import shlex

import pytest

import tolvane
from _trees import converse_tree, write_tree


def both(tmp_path, tree):
    """The scan of the tree, after checking that the finished conversation reports the same."""
    root = write_tree(tmp_path / "repo", tree)
    scanned = tolvane.scan(str(root))
    conversed, _ = converse_tree(root)
    for part in ("applications", "workspace", "diagnostics"):
        assert json.loads(conversed.to_json())[part] == json.loads(scanned.to_json())[part], part
    return scanned


def apps(result):
    return {a.application_dir: a for a in result.applications}


def roles(app):
    return {t.name: (t.kind, t.role) for t in app.technologies}


def pkg(deps=None, dev=None, scripts=None, **fields):
    out = {"name": "p", **fields}
    if deps:
        out["dependencies"] = deps
    if dev:
        out["devDependencies"] = dev
    if scripts:
        out["scripts"] = scripts
    return out


# name -> (dependencies, files beside package.json, the framework expected or None)
FRAMEWORKS = {
    "react-router": ({"@react-router/dev": "7"}, {}, "react-router"),
    "react-router with its config": ({"@react-router/dev": "7"}, {"react-router.config.ts": ""}, "react-router"),
    "angular with angular.json": ({"@angular/core": "18"}, {"angular.json": "{}"}, "angular"),
    "angular without angular.json": ({"@angular/core": "18"}, {}, None),
    "create-react-app": ({"react-scripts": "5", "react": "18"}, {}, "create-react-app"),
    "gatsby": ({"gatsby": "5"}, {}, "gatsby"),
    "gatsby with its config": ({"gatsby": "5"}, {"gatsby-config.js": ""}, "gatsby"),
    "docusaurus": ({"@docusaurus/core": "3"}, {}, "docusaurus"),
    "docusaurus with its config": ({"@docusaurus/core": "3"}, {"docusaurus.config.ts": ""}, "docusaurus"),
    "vitepress": ({"vitepress": "1"}, {}, "vitepress"),
    "vitepress with its config": ({"vitepress": "1"}, {".vitepress/config.mts": ""}, "vitepress"),
    "nitropack": ({"nitropack": "2"}, {}, "nitro"),
    "nitro with its config": ({"nitro": "3"}, {"nitro.config.ts": ""}, "nitro"),
    "qwik-city": ({"@builder.io/qwik-city": "1"}, {}, "qwik-city"),
    # Only the package's own name counts.
    "a look-alike name": ({"react-router": "7", "@angular/cli": "18"}, {"angular.json": "{}"}, None),
}


@pytest.mark.parametrize("name", FRAMEWORKS)
def test_framework(tmp_path, name):
    deps, files, expected = FRAMEWORKS[name]
    result = both(tmp_path, {"package.json": pkg(deps), **files})
    if expected is None:
        assert result.applications == []
        return
    (app,) = result.applications
    assert roles(app)[expected] == ("framework", "primary")
    (tech,) = [t for t in app.technologies if t.name == expected]
    assert {(e.kind, e.path) for e in tech.evidence} >= {("dependency-declared", "package.json")}
    if name == "angular with angular.json":
        assert ("marker-file", "angular.json") in {(e.kind, e.path) for e in tech.evidence}


SERVERS = {"express": "express", "fastify": "fastify", "hono": "hono", "koa": "koa", "@nestjs/core": "nestjs",
           "@hapi/hapi": "hapi", "elysia": "elysia", "@adonisjs/core": "adonisjs"}


@pytest.mark.parametrize("dependency", SERVERS)
def test_each_server_framework_with_a_start_script(tmp_path, dependency):
    result = both(tmp_path, {"package.json": pkg({dependency: "1"}, scripts={"start": "node index.js"})})
    (app,) = result.applications
    assert roles(app)[SERVERS[dependency]] == ("server-framework", "primary")
    assert (app.start.command, app.start.argv) == ("node index.js", ["node", "index.js"])


MAIN = {"main": "./dist/main.js"}
# name -> (package.json, other files, start command expected; None: no application; "container": an application
# its Dockerfile makes)
SERVER_CASES = {
    "start": (pkg({"express": "4"}, scripts={"start": "node server.js"}), {}, "node server.js"),
    "start:prod before start": (pkg({"@nestjs/core": "10"}, scripts={
        "start": "nest start", "start:prod": "node dist/main", "start:production": "x"}), {}, "node dist/main"),
    "start:production before start": (pkg({"koa": "2"}, scripts={"start": "a", "start:production": "b"}), {}, "b"),
    "main only": (pkg({"express": "4"}, **MAIN), {"dist/main.js": ""}, None),
    "nothing to start": (pkg({"fastify": "4"}, scripts={"dev": "node --watch ."}), {}, None),
    "devDependencies only": (pkg(dev={"express": "4"}, scripts={"start": "node ."}), {}, None),
    "optionalDependencies only": (pkg(optionalDependencies={"express": "4"}, scripts={"start": "node ."}), {}, None),
    # Started by the Procfile or Dockerfile beside it: the command it states is the start, whatever the main file.
    "procfile and main": (pkg({"express": "4"}, **MAIN),
                          {"dist/main.js": "", "Procfile": "release: x\nweb: npm run serve\n"}, "npm run serve"),
    "procfile, main resolved as Node does": (pkg({"hono": "4"}, main="lib/server"),
                                             {"lib/server/index.js": "", "Procfile": "web: node lib/server\n"},
                                             "node lib/server"),
    "procfile, main missing": (pkg({"express": "4"}, **MAIN), {"Procfile": "web: node dist/main.js\n"},
                               "node dist/main.js"),
    "procfile, main outside the package": (pkg({"express": "4"}, main="../x.js"),
                                           {"Procfile": "web: node ../x.js\n"}, "node ../x.js"),
    "procfile without web": (pkg({"express": "4"}, **MAIN), {"dist/main.js": "", "Procfile": "worker: node w\n"}, None),
    "dockerfile with CMD": (pkg({"express": "4"}, **MAIN), {
        "dist/main.js": "", "Dockerfile": "FROM node:20\n# CMD in a comment\ncmd [\"node\", \"dist/main.js\"]\n"},
        "node dist/main.js"),
    "dockerfile with ENTRYPOINT": (pkg({"express": "4"}), {"Dockerfile": "FROM node:20\nENTRYPOINT node .\n"}, "node ."),
    # A Dockerfile that starts nothing does not make the server an application; its build is one of its own. A
    # health check's CMD on a continuation line is the health check's.
    "dockerfile with a health check only": (pkg({"express": "4"}, **MAIN), {
        "dist/main.js": "", "Dockerfile": "FROM node:20\nHEALTHCHECK --interval=5s \\\n  CMD curl -f localhost\n"},
        "container"),
    "compose command": (pkg({"express": "4"}, **MAIN), {
        "dist/main.js": "", "Dockerfile": "FROM node:20\n",
        "compose.yaml": "services:\n  api:\n    build: .\n    command: node dist/main.js\n"}, "node dist/main.js"),
    # A Dockerfile that starts nothing does not make the server an application; its build is one of its own.
    "dockerfile without a start": (pkg({"express": "4"}, **MAIN),
                                   {"dist/main.js": "", "Dockerfile": "FROM node:20\nRUN npm ci\n"}, "container"),
}


@pytest.mark.parametrize("name", SERVER_CASES)
def test_server_application(tmp_path, name):
    manifest, files, start = SERVER_CASES[name]
    result = both(tmp_path, {"package.json": manifest, **files})
    if start is None:
        assert result.applications == []
        return
    (app,) = result.applications
    if start == "container":
        assert [t.name for t in app.technologies if t.role == "primary"] == ["container"] and app.start is None
        return
    assert [t.kind for t in app.technologies if t.role == "primary"] == ["server-framework"]
    if start == "":
        assert app.start is None
    else:
        assert app.start.command == start and app.start.name == "start"


@pytest.mark.parametrize("deps,primary,supporting", [
    # Next with a custom Express server: the web framework leads.
    ({"next": "14", "express": "4"}, ["nextjs"], ["express"]),
    # NestJS runs on Express or Fastify.
    ({"@nestjs/core": "10", "@nestjs/platform-express": "10", "express": "4"}, ["nestjs"], ["express"]),
    ({"@adonisjs/core": "6", "koa": "2"}, ["adonisjs"], ["koa"]),
])
def test_what_leads_beside_a_server(tmp_path, deps, primary, supporting):
    result = both(tmp_path, {"package.json": pkg(deps, scripts={"start": "node server.js"})})
    (app,) = result.applications
    assert sorted(n for n, (_, r) in roles(app).items() if r == "primary") == primary
    assert all(roles(app)[s] == ("server-framework", "supporting") for s in supporting)
    assert app.start.command == "node server.js"
    assert [d.code for d in app.diagnostics] == []


# name -> (dependencies, scripts, the start command expected or None)
START_CASES = {
    "next": ({"next": "14"}, {"build": "next build"}, "next start"),
    "nuxt": ({"nuxt": "3"}, {"dev": "nuxt dev"}, "node .output/server/index.mjs"),
    "nitro": ({"nitropack": "2"}, {}, "node .output/server/index.mjs"),
    "react-router": ({"@react-router/dev": "7", "@react-router/serve": "7"}, {},
                     "react-router-serve ./build/server/index.js"),
    "remix": ({"@remix-run/dev": "2"}, {}, "remix-serve ./build/index.js"),
    "sveltekit with the node adapter": ({"@sveltejs/kit": "2", "@sveltejs/adapter-node": "5"}, {}, "node build"),
    "sveltekit with another adapter": ({"@sveltejs/kit": "2", "@sveltejs/adapter-vercel": "5"}, {}, None),
    "astro with the node adapter": ({"astro": "4", "@astrojs/node": "8"}, {"start": "astro dev"}, "astro dev"),
    "astro with the node adapter, no script": ({"astro": "4", "@astrojs/node": "8"}, {},
                                               "node ./dist/server/entry.mjs"),
    "qwik-city: no documented command": ({"@builder.io/qwik-city": "1"}, {}, None),
    "the start script wins": ({"next": "14"}, {"start": "next start -p 8080"}, "next start -p 8080"),
    # Static sites: their start script runs a development server.
    "astro without a server adapter": ({"astro": "4"}, {"start": "astro dev"}, None),
    "create-react-app": ({"react-scripts": "5"}, {"start": "react-scripts start"}, None),
    "gatsby": ({"gatsby": "5"}, {"start": "gatsby develop"}, None),
    "docusaurus": ({"@docusaurus/core": "3"}, {"start": "docusaurus start"}, None),
    "vitepress": ({"vitepress": "1"}, {"start": "vitepress dev"}, None),
    "create-react-app served by express": ({"react-scripts": "5", "express": "4"}, {"start": "node server.js"},
                                           "node server.js"),
}


@pytest.mark.parametrize("name", START_CASES)
def test_start_command(tmp_path, name):
    deps, scripts, expected = START_CASES[name]
    result = both(tmp_path, {"package.json": pkg(deps, scripts=scripts, packageManager="pnpm@9.1.0")})
    (app,) = result.applications
    if expected is None:
        assert app.start is None
        return
    s = app.start
    assert (s.command, s.package_manager, s.package_manager_version, s.source.path) == (
        expected, "pnpm", "9.1.0", "package.json")
    assert s.argv == shlex.split(expected)


def test_static_sites_without_a_start(tmp_path):
    tree = {"angular/package.json": pkg({"@angular/core": "18"}, scripts={"start": "ng serve"}),
            "angular/angular.json": "{}",
            "spa/package.json": pkg(dev={"vite": "5"}, scripts={"start": "vite"}), "spa/index.html": ""}
    result = both(tmp_path, tree)
    assert {d: a.start for d, a in apps(result).items()} == {"angular": None, "spa": None}


LIBRARIES = {
    "packages/app/package.json": pkg({"next": "14"}, main="index.js"),
    "packages/sdk/package.json": pkg(dev={"next": "14", "@sveltejs/kit": "2"}, exports={".": "./dist/index.js"}),
    "packages/peer/package.json": pkg(peerDependencies={"next": "14"}, dev={"next": "14"}, types="index.d.ts"),
    "packages/kit/package.json": pkg(dev={"@sveltejs/kit": "2"}, scripts={"build": "vite build && svelte-package"}),
    "packages/bundle/package.json": pkg(dev={"nuxt": "3"}, scripts={"build": "npx tsup src/index.ts"}),
    "packages/unbuild/package.json": pkg(dev={"nuxt": "3"}, scripts={"build": "./node_modules/.bin/unbuild"}),
    # A framework only for development, but nothing for importers: still an application.
    "packages/site/package.json": pkg(dev={"astro": "4"}, scripts={"build": "astro build"}),
    "packages/not-a-packager/package.json": pkg(dev={"astro": "4"}, scripts={"build": "tsupx && unbuilder"}),
}


def test_libraries_are_not_applications(tmp_path):
    tree = {"package.json": {"name": "mono", "workspaces": ["packages/*"]}, **LIBRARIES}
    result = both(tmp_path, tree)
    assert sorted(apps(result)) == ["packages/app", "packages/not-a-packager", "packages/site"]
    # Libraries stay members.
    assert result.workspace.members == [".", *sorted(p.rsplit("/", 1)[0] for p in LIBRARIES)]


@pytest.mark.parametrize("root,is_application", [
    # A workspace root's framework only for development is its members' hoisted tool.
    ({"devDependencies": {"next": "14", "turbo": "2"}}, False),
    ({"dependencies": {"next": "14"}}, True),
    # Without members besides itself it is an ordinary package.
    ({"devDependencies": {"next": "14"}, "workspaces": ["."]}, True),
])
def test_a_workspace_roots_hoisted_framework(tmp_path, root, is_application):
    tree = {"package.json": {"name": "mono", "workspaces": ["apps/*"], **root},
            "apps/web/package.json": pkg({"next": "14"})}
    result = both(tmp_path, tree)
    assert sorted(apps(result)) == (["."] if is_application else []) + ["apps/web"]


def engines_tree(kind):
    root = {"name": "mono", "engines": {"node": ">=20"}}
    files = {"npm": {"package-lock.json": "{}"}, "yarn": {"yarn.lock": ""},
             "pnpm": {"pnpm-workspace.yaml": "packages:\n  - apps/*\n  - nested\n  - nested/apps/*\n"}}[kind]
    if kind != "pnpm":
        root["workspaces"] = ["apps/*", "nested", "nested/apps/*"]
    return {"package.json": root, **files,
            "apps/web/package.json": pkg({"next": "14"}),
            "apps/own/package.json": pkg({"next": "14"}, engines={"node": "18.x"}),
            "nested/package.json": {"name": "n", "engines": {"node": "22"}, "workspaces": ["apps/*"]},
            "nested/apps/deep/package.json": pkg({"next": "14"})}


@pytest.mark.parametrize("kind", ["npm", "yarn", "pnpm"])
def test_members_inherit_engines_from_the_nearest_root(tmp_path, kind):
    result = both(tmp_path, engines_tree(kind))
    assert {d: a.node.requires_node for d, a in apps(result).items()} == {
        "apps/web": ">=20", "apps/own": "18.x", "nested/apps/deep": "22"}
    assert apps(result)["apps/web"].runtimes[0].requires == ">=20"


@pytest.mark.parametrize("marker,tool", [("turbo.json", "turbo"), ("nx.json", "nx"), (None, None)])
def test_monorepo_build_tools(tmp_path, marker, tool):
    tree = {"package.json": {"name": "mono", "workspaces": ["apps/*"], "devDependencies": {"turbo": "2", "nx": "19"}},
            "apps/web/package.json": pkg({"next": "14"}), "apps/api/package.json": pkg({"express": "4"}),
            # Not a member: the root's tools do not reach it.
            "tools/site/package.json": pkg({"gatsby": "5"})}
    if marker:
        tree[marker] = "{}"
    result = both(tmp_path, tree)
    found = {d: {n: r for n, r in roles(a).items() if n in ("turbo", "nx")} for d, a in apps(result).items()}
    assert found == {"apps/web": {tool: ("build-tool", "supporting")} if tool else {}, "tools/site": {}}
    if tool:
        (t,) = [t for t in apps(result)["apps/web"].technologies if t.name == tool]
        assert [(e.kind, e.path) for e in t.evidence] == [("marker-file", marker)]


@pytest.mark.parametrize("workspaces", [{"nohoist": ["**/react-native"]}, {"nohoist": []}])
def test_nohoist_only_declares_no_workspace(tmp_path, workspaces):
    result = both(tmp_path, {"package.json": pkg({"next": "14"}, workspaces=workspaces)})
    assert result.workspace is None
    assert [d.code for d in result.diagnostics] == []
    assert [a.application_dir for a in result.applications] == ["."]


@pytest.mark.parametrize("manager,stale_reported", [(None, False), ("pnpm@9.0.0", False), ("yarn@1.22.0", True)])
def test_pnpm_ignores_the_manifests_workspaces_list(tmp_path, manager, stale_reported):
    root = {"name": "mono", "workspaces": ["old/*"]}
    if manager:
        root["packageManager"] = manager
    tree = {"package.json": root, "pnpm-workspace.yaml": "packages:\n  - apps/*\n",
            "apps/web/package.json": pkg({"next": "14"})}
    result = both(tmp_path, tree)
    assert result.workspace.members == [".", "apps/web"]
    unmatched = [d.message for d in result.diagnostics if d.code == "TL402"]
    assert unmatched == (["workspace members glob `old/*` matched nothing"] if stale_reported else [])


def test_a_library_beside_a_python_application_leads_nothing(tmp_path):
    tree = {"requirements.txt": "fastapi\n", "main.py": "from fastapi import FastAPI\n\napp = FastAPI()\n",
            "package.json": pkg(dev={"next": "14"}, exports={".": "./index.js"}, scripts={"start": "next dev"})}
    (app,) = both(tmp_path, tree).applications
    assert roles(app)["fastapi"][1] == "primary" and roles(app)["nextjs"] == ("framework", "supporting")
    assert [d.code for d in app.diagnostics] == []
    assert app.start.command == "uvicorn main:app"
