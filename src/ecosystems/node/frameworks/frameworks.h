// The JavaScript frameworks, UI libraries, build tools and integrations
// recognised from a package's dependencies and files, and the names of
// framework configuration files.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/node/signals.h"

namespace tolvane::node {

struct DependencyRow {
    std::string_view dependency;
    std::string_view technology;
};

// Meta-frameworks and site generators, in detection order; all of kind
// "framework". The TanStack Start rows come last.
inline constexpr std::array<DependencyRow, 17> kFrameworkRows = {{
    {"astro", "astro"},
    {"next", "nextjs"},
    {"nuxt", "nuxt"},
    {"@remix-run/dev", "remix"},
    {"@solidjs/start", "solidstart"},
    {"@sveltejs/kit", "sveltekit"},
    {"@react-router/dev", "react-router"},
    {"react-scripts", "create-react-app"},
    {"gatsby", "gatsby"},
    {"@docusaurus/core", "docusaurus"},
    {"vitepress", "vitepress"},
    {"nitropack", "nitro"},
    {"nitro", "nitro"},
    {"@builder.io/qwik-city", "qwik-city"},
    {"@tanstack/react-start", "tanstack-start"},
    {"@tanstack/solid-start", "tanstack-start"},
    {"@tanstack/start", "tanstack-start"},
}};

// Angular counts only with the workspace file its CLI builds from.
inline constexpr DependencyRow kAngularRow = {"@angular/core", "angular"};
inline constexpr std::string_view kAngularWorkspaceFile = "angular.json";

// Servers, of kind "server-framework"; only from `dependencies`, which is
// what a server has at run time.
inline constexpr std::array<DependencyRow, 8> kServerFrameworkRows = {{
    {"express", "express"},
    {"fastify", "fastify"},
    {"hono", "hono"},
    {"koa", "koa"},
    {"@nestjs/core", "nestjs"},
    {"@hapi/hapi", "hapi"},
    {"elysia", "elysia"},
    {"@adonisjs/core", "adonisjs"},
}};

// UI libraries, of kind "ui"; applied by `detect_ui`.
inline constexpr std::array<DependencyRow, 4> kUiRows = {{
    {"react", "react"},
    {"vue", "vue"},
    {"svelte", "svelte"},
    {"solid-js", "solid-js"},
}};

inline constexpr std::array<std::string_view, 8> kFrameworkConfigPrefixes = {
    "astro", "next", "nuxt", "remix", "svelte", "react-router", "docusaurus", "nitro"};
inline constexpr std::array<std::string_view, 6> kConfigExtensions = {"js", "mjs", "cjs", "ts", "mts", "cts"};

// Adds a "framework" signal for every meta-framework dependency, and for
// Angular when `angular_json` (the package's angular.json) is there.
void detect(const PackageManifest& manifest, const std::optional<std::string>& angular_json, Signals& signals);

// Adds a "server-framework" signal for every server in `dependencies`.
void detect_servers(const PackageManifest& manifest, Signals& signals);

// Adds a "ui" signal for every UI library of kUiRows.
void detect_ui(const PackageManifest& manifest, Signals& signals);

// A `vite` dependency a workspace member with its own Vite config takes from
// the workspace root's package.json, where workspaces commonly hoist their
// build tools.
struct InheritedDependency {
    std::string evidence;  // the root's dependency entry and kWorkspaceRootSuffix
    std::string manifest_path;
};

inline constexpr std::string_view kWorkspaceRootSuffix = " (workspace root)";

struct RawViteSignals {
    std::vector<std::string> config_files;
    std::optional<InheritedDependency> inherited;  // set only when the package declares no vite itself
    bool has_dependency = false;
    bool has_index_html = false;
    bool standalone = false;
};

struct RawInertiaSignals {
    std::vector<std::string> packages;
    std::vector<std::string> adapters;
    bool has_vite_plugin = false;
    bool present = false;
};

// The package.json of a workspace that declares vite, for one of its members.
struct WorkspaceRoot {
    std::string_view dir;
    const PackageManifest* manifest;
};

// Vite as a "build-tool": the package's vite.config.* files among
// `config_files`, its own `vite` dependency or, for a package with a Vite
// config but none, the one of `workspace_root`; with an index.html beside
// the dependency the package is a standalone Vite application.
RawViteSignals detect_vite(const PackageManifest& manifest, const std::vector<std::string>& config_files,
                           const std::optional<std::string>& index_html,
                           const std::optional<WorkspaceRoot>& workspace_root, Signals& signals);

// Inertia as an "integration": its client adapters and its Vite plugin.
RawInertiaSignals detect_inertia(const PackageManifest& manifest, Signals& signals);

// `name` is exactly "{prefix}.config.{extension}" for one of the six
// extensions; case matters.
bool matches_config_prefix(std::string_view name, std::string_view prefix);

}  // namespace tolvane::node
