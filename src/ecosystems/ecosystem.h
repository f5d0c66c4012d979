// What one ecosystem brings to a scan: the files it claims, the directories
// the walk leaves out for it, the source extensions a search may ask a
// caller for, its closed words, and discovery. Each ecosystem folder defines
// one `Ecosystem`; src/ecosystems/registry.cpp lists them in merge order.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileset/fileset.h"
#include "model/records.h"
#include "support/fs/door.h"

namespace tolvane::deploy {
struct Survey;
}

namespace tolvane::eco {

enum class Role : uint8_t {
    Project,    // makes its directory a project, for every ecosystem ("pyproject.toml")
    Boundary,   // ends other ecosystems' ownership without making a project ("manage.py")
    Manifest,   // read for the project beside it ("setup.cfg", "requirements/*.txt")
    Workspace,  // declares members ("pnpm-workspace.yaml")
    Lock,       // names a package manager ("yarn.lock")
    Pin,        // an interpreter pin (".nvmrc"; ".tool-versions" with `tool`)
    Config,     // a configuration source read without a search allowing it ("vite.config.ts")
};

// `pattern` is a file name, "*" matching any run of characters, or
// "dir/name" for a file one directory down ("requirements/*.txt").
struct FileRule {
    std::string_view pattern;
    Role role;
    std::string_view manifest_kind = {};  // ManifestRef.kind when reported ("pyproject")
    std::string_view tool = {};           // the .tool-versions word of a Pin ("nodejs")
};

// A directory the walk never enters: by its name alone, or only when one of
// `inside` is in it, or only when one of `beside` is next to it.
struct Exclusion {
    std::string_view name;  // "node_modules", "env", "vendor"; "*x" ends with x
    std::span<const std::string_view> inside = {};
    std::span<const std::string_view> beside = {};
};

// The closed words an ecosystem may write into records; the schema, the
// stubs and the README's vocabulary come from these.
struct Words {
    std::span<const std::string_view> technologies;
    std::span<const std::string_view> manifest_kinds;
    std::span<const std::string_view> package_managers;
    std::span<const std::string_view> dependency_groups;  // empty: any group name
    std::span<const std::string_view> workspace_kinds;
    std::span<const std::string_view> entrypoint_sources;
    std::span<const std::string_view> entrypoint_kinds;  // how a server runs the entrypoint
};

// The interpreter facts of a unit: an entry of the application's
// `runtimes`, and what its ecosystem's `place_runtime` makes of them.
struct RuntimeFacts {
    std::optional<std::string> requires_version;
    std::vector<VersionPin> pins;
};

// Evidence a unit holds without a technology of its own, for the
// cross-ecosystem rules ("inertia").
struct Signal {
    std::string name;
    std::vector<Evidence> evidence;
};

// What an ecosystem found in one directory, in record words.
struct Ecosystem;
struct Unit {
    const Ecosystem* ecosystem = nullptr;  // whose unit it is
    std::string dir;                       // "" for the root
    std::optional<std::string> name;
    bool stands_alone = false;             // may make an application by itself
    std::vector<Technology> technologies;  // final names, kinds, roles, evidence
    std::vector<std::string> lead_if_unled;  // primary only when nothing else leads
    std::optional<Entrypoint> entrypoint;
    std::vector<DependencySet> dependencies;
    std::vector<BuildScript> build_scripts;
    // How it starts, and its other processes ("worker", "release"), as its
    // files state or its framework implies.
    std::optional<BuildScript> start;
    std::vector<BuildScript> processes;
    std::vector<uint32_t> ports;
    std::vector<EnvVar> env_vars;
    std::optional<RuntimeFacts> runtime;
    std::vector<Signal> signals;
    // Reported whatever becomes of the unit, and on the application it joins.
    std::vector<Diagnostic> diagnostics;
    // Reported only with the application the unit joins or makes.
    std::vector<Diagnostic> application_diagnostics;
};

// A workspace an ecosystem declares at a directory of the set.
struct Declared {
    std::string root;                  // "" for the scan root
    std::string kind;                  // "uv", "pnpm", "node"
    std::vector<std::string> members;  // record form ("." for the root)
    std::vector<Diagnostic> diagnostics;
};

struct Findings {
    std::vector<Unit> units;
    std::vector<Declared> workspaces;
    std::vector<Diagnostic> diagnostics;
};

// The caller's options some ecosystem reads.
struct Request {
    std::optional<std::string> application_filter;  // normalised application_dir
    std::string scan_origin;                        // "" for the set's root
    std::optional<std::string> entrypoint;          // the caller's override
};

class Claims;

// Handed to each ecosystem: every read goes through the set, so the analyze
// conversation needs nothing more (allow_script before a search reads a
// source); the claims of every ecosystem, the caller's options, and what
// the repository's deployment files state.
struct Scope {
    FileSet& files;
    const Claims& claims;
    const Request& request;
    size_t index;  // the ecosystem's place in the registry
    const deploy::Survey& stated;
};

struct Ecosystem {
    std::string_view name;   // "python": the ecosystems= word, DependencySet.ecosystem
    std::string_view title;  // "Python": the stack named in messages
    std::span<const FileRule> files;
    std::span<const std::string_view> sources;  // "py", "pyw"
    std::span<const Exclusion> exclusions;
    Words words;
    // Nothing: the stack is recognised by its files but not analysed.
    Findings (*discover)(Scope&) = nullptr;
    // Whether the workspace declared in `dir` claims the directory at
    // `relative` below it; nothing when `dir` declares none.
    std::optional<bool> (*member_above)(const std::string& dir, std::string_view relative, fs::Links links) = nullptr;
    // Where its interpreter facts go besides `runtimes`, which assembly fills
    // for every ecosystem: PythonInfo and NodeInfo, kept for layout 3.
    void (*place_runtime)(Application&, RuntimeFacts) = nullptr;
    bool reads_entrypoint = false;  // the caller's entrypoint override is its word
    // Its units join an application that an ecosystem later in the registry
    // makes in their directory (a package.json in a Rails or Laravel app);
    // otherwise a unit that does not stand alone joins only one made before it.
    bool joins_any_application = false;
};

// Every ecosystem, in merge order: python, node, then the stacks only
// recognised.
std::span<const Ecosystem* const> registry();

// The registry's index of `name`, when registered and analysed.
std::optional<size_t> find(std::string_view name);

// The analysed ecosystems' names, quoted, joined: "'python', 'node' or 'go'".
std::string names_text(std::string_view last_separator);

inline constexpr size_t kMaxEcosystems = 32;

// A selection of the registry, by index.
class EcosystemSet {
public:
    static EcosystemSet all() {
        EcosystemSet s;
        s.bits_.set();
        return s;
    }
    static EcosystemSet none() { return {}; }
    void add(size_t index) { bits_.set(index); }
    void remove(size_t index) { bits_.reset(index); }
    bool has(size_t index) const { return bits_.test(index); }
    bool any() const { return bits_.any(); }
    // Whether every analysed ecosystem is selected.
    bool covers_analysed() const;
    bool operator==(const EcosystemSet&) const = default;

private:
    std::bitset<kMaxEcosystems> bits_;
};

// Cross-ecosystem rules, run on each application after all its units merged.
struct Bridge {
    std::string_view name;
    std::span<const std::string_view> technologies;  // the words it may write
    // Reads the units' signals only: the rest has moved into the application.
    void (*apply)(Application&, std::span<const Unit* const> units);
};

// The workspace kind where several ecosystems declare one at the root.
inline constexpr std::string_view kMixedWorkspace = "mixed";
std::span<const Bridge> bridges();

}  // namespace tolvane::eco
