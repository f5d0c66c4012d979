/*
 * Decides, for one Node package, whether it is a library, a server or an application, and what
 * command starts it in production. deployable gathers framework and server signals, takes the
 * first start script present in kStartScripts order, and rules on library status only when every
 * framework is a development dependency. Static sites return with no start; otherwise a script
 * wins, then the first framework's documented command, then `node <main>` for a server.
 */
#include "ecosystems/node/deployable.h"

#include <algorithm>
#include <span>

#include "ecosystems/node/frameworks/frameworks.h"
#include "support/path/path.h"
#include "support/text/white_space.h"

namespace tolvane::node {

namespace {

// The command each framework documents for its default production output;
// with an adapter, only when the package declares that adapter.
struct DocumentedStart {
    std::string_view technology;
    std::string_view adapter;
    std::string_view command;
};
// Searched per framework of the package in signal order; an entry with an adapter applies only
// when the package depends on that adapter directly.
constexpr DocumentedStart kDocumentedStarts[] = {
    {"nextjs", "", "next start"},
    {"nuxt", "", "node .output/server/index.mjs"},
    {"nitro", "", "node .output/server/index.mjs"},
    {"react-router", "", "react-router-serve ./build/server/index.js"},
    {"remix", "", "remix-serve ./build/index.js"},
    {"sveltekit", "@sveltejs/adapter-node", "node build"},
    {"astro", "@astrojs/node", "node ./dist/server/entry.mjs"},
};

// Frameworks whose output is files to serve: their `start` script runs a
// development server. Astro is one without its Node adapter.
constexpr std::string_view kStaticSites[] = {"create-react-app", "gatsby", "docusaurus", "vitepress", "angular"};
constexpr std::string_view kAstroNodeAdapter = "@astrojs/node";

// Server frameworks that run on another one the package may also declare.
constexpr std::string_view kLayeredServers[] = {"nestjs", "adonisjs"};

bool contains(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_static_site(const PackageManifest& manifest, std::string_view technology) {
    if (technology == "astro") return !direct_dependency_evidence(manifest, kAstroNodeAdapter);
    return contains(kStaticSites, technology);
}

// The `main` file as Node resolves it beside the manifest, relative to the
// package; nothing when it leaves the package or is not there.
std::optional<std::string> main_file(const FileSet& files, std::string_view dir, std::string_view main) {
    if (main.empty() || main.front() == '/' || main.find('\\') != std::string_view::npos ||
        main.find('\0') != std::string_view::npos)
        return std::nullopt;
    NormalPath normal = normalize_path(main);
    if (normal.climbs) return std::nullopt;
    // Tries the path itself, then with ".js", then with "/index.js": main "server" looks for
    // server, server.js and server/index.js under dir. A main that normalizes to empty, like "./",
    // tries index.js.
    for (std::string_view suffix : {"", ".js", "/index.js"}) {
        std::string relative = normal.path.empty() ? "index.js" : normal.path + std::string(suffix);
        if (files.contains(join_path(dir, relative))) return relative;
    }
    return std::nullopt;
}

std::vector<std::string> words_of(std::string_view command) {
    std::vector<std::string> out;
    for (std::string_view w : text::split_white_space(command)) out.emplace_back(w);
    return out;
}

}  // namespace

// A layered server present replaces the rest: signals {express, nestjs} give {nestjs}, and
// {express} alone gives {express}.
std::vector<std::string_view> leading_servers(const std::vector<RawTechnologySignal>& technologies) {
    std::vector<std::string_view> all, layered;
    for (const RawTechnologySignal& t : technologies) {
        if (t.kind != "server-framework") continue;
        all.push_back(t.name);
        if (contains(kLayeredServers, t.name)) layered.push_back(t.name);
    }
    return layered.empty() ? all : layered;
}

bool runs_library_packager(std::string_view command) {
    // Shell operators split words as whitespace does, and file_name drops a directory, so "tsc &&
    // ./node_modules/.bin/tsup" matches while "tsup-node" does not.
    constexpr std::string_view separators = " \t\r\n&|;()";
    size_t i = 0;
    while (i < command.size()) {
        i = command.find_first_not_of(separators, i);
        if (i == std::string_view::npos) break;
        size_t end = command.find_first_of(separators, i);
        std::string_view word = command.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (contains(kLibraryPackagers, file_name(word))) return true;
        if (end == std::string_view::npos) break;
        i = end;
    }
    return false;
}

Deployable deployable(FileSet& files, std::string_view dir, const PackageManifest& manifest,
                      const std::vector<RawTechnologySignal>& technologies, bool vite_standalone,
                      bool workspace_root, bool stated_start) {
    Deployable out;
    std::vector<std::string_view> frameworks;
    bool framework_at_run_time = false, has_server = false;
    for (const RawTechnologySignal& t : technologies) {
        if (t.kind == "server-framework") has_server = true;
        if (t.kind != "framework") continue;
        frameworks.push_back(t.name);
        // One framework with run-time evidence is enough to rule out a library.
        framework_at_run_time = framework_at_run_time ||
                                std::any_of(t.evidence.begin(), t.evidence.end(), is_runtime_dependency_evidence);
    }

    const std::string manifest_path = join_path(dir, "package.json");
    std::optional<RawStart> script;
    // The first script present in precedence order is kept without words; its source is the
    // manifest.
    for (std::string_view name : kStartScripts)
        if (manifest.scripts.find(name) != manifest.scripts.end()) {
            script = RawStart{std::string(name), {}, manifest_path};
            break;
        }

    // A package without a framework, or with one needed at run time, is never marked a library
    // here.
    if (!frameworks.empty() && !framework_at_run_time) {
        auto build = manifest.scripts.find("build");
        out.library = workspace_root || manifest.has_importer_entry ||
                      (build != manifest.scripts.end() && runs_library_packager(build->second));
    }
    // A server framework alone is not enough: a start script or a deployment file's start must
    // exist.
    out.server = has_server && (script || stated_start);
    out.application = !out.library && (!frameworks.empty() || vite_standalone || out.server);

    // With no server framework, a package is static when Vite stands alone without frameworks or
    // when every framework builds a static site; gatsby alone returns here with no start, even
    // beside a start script.
    const bool static_site =
        !has_server && (frameworks.empty() ? vite_standalone
                                           : std::all_of(frameworks.begin(), frameworks.end(), [&](std::string_view t) {
                                                 return is_static_site(manifest, t);
                                             }));
    if (static_site) return out;
    if (script) {
        out.start = std::move(script);
        return out;
    }
    // Example: sveltekit with @sveltejs/adapter-node yields words {"node", "build"} from
    // package.json; without the adapter the search goes on.
    for (std::string_view framework : frameworks)
        for (const DocumentedStart& d : kDocumentedStarts)
            if (d.technology == framework && (d.adapter.empty() || direct_dependency_evidence(manifest, d.adapter))) {
                out.start = RawStart{{}, words_of(d.command), manifest_path};
                return out;
            }
    // Only a server falls back to main: main "src/app" with src/app.js present gives {"node",
    // "src/app.js"}, sourced from that file.
    if (out.server && manifest.main)
        if (std::optional<std::string> main = main_file(files, dir, *manifest.main))
            out.start = RawStart{{}, {"node", *main}, join_path(dir, *main)};
    return out;
}

}  // namespace tolvane::node
