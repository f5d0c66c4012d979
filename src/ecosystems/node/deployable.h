// Whether a Node package is something to deploy, and how production starts
// it: libraries are left out, servers count once something starts them, and
// static sites have nothing to start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/node/manifest/package_json.h"
#include "ecosystems/node/signals.h"
#include "fileset/fileset.h"

namespace tolvane::node {

// The production start: a script of the package, or words derived from
// the framework or the `main` file.
struct RawStart {
    std::string script;               // "start:prod", "start:production" or "start"; empty when derived
    std::vector<std::string> words;   // the derived command, when no script
    std::string source;               // the file the command comes from
    bool operator==(const RawStart&) const = default;
};

struct Deployable {
    // Its framework is only for development, and it is for importers, or it
    // is a workspace root whose tools its members share.
    bool library = false;
    bool server = false;       // a server framework that something starts
    bool application = false;  // stands alone as an application
    std::optional<RawStart> start;
};

// The scripts production runs, in order of precedence.
inline constexpr std::string_view kStartScripts[] = {"start:prod", "start:production", "start"};

// Build-script words that make a package for importers.
inline constexpr std::string_view kLibraryPackagers[] = {"svelte-package", "tsup", "unbuild"};

// `technologies` are the package's classified signals; `vite_standalone`
// its Vite with an index.html; `workspace_root` whether it declares other
// members; `stated_start` whether a deployment file (a Procfile, a
// Dockerfile, ...) states how the package's directory starts.
Deployable deployable(FileSet& files, std::string_view dir, const PackageManifest& manifest,
                      const std::vector<RawTechnologySignal>& technologies, bool vite_standalone,
                      bool workspace_root, bool stated_start);

// The server frameworks that lead a server application: those built on
// the others (NestJS on Express or Fastify) when present, else all.
std::vector<std::string_view> leading_servers(const std::vector<RawTechnologySignal>& technologies);

// Whether the text runs one of kLibraryPackagers as a command word.
bool runs_library_packager(std::string_view command);

}  // namespace tolvane::node
