// Ruby: Bundler projects and the Rails, Sinatra, Hanami and Rack
// applications among them.
#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/deploy/survey.h"
#include "ecosystems/ecosystem.h"
#include "ecosystems/ruby/gemfile.h"
#include "ecosystems/runtime/pins.h"
#include "support/path/path.h"
#include "support/text/white_space.h"

namespace tolvane::eco::registered {
// Declared ahead of its definition at the end of the file so that project_unit can point each
// unit's ecosystem at it.
extern const Ecosystem ruby;
}

namespace tolvane::ruby {

namespace {

using eco::Role;

// Rule order matters: claims arrive in this order within a directory, so Gemfile comes before
// gems.rb and discover_ruby keeps only the first project claim. The same table is handed to
// runtime::version_pins, which finds the Pin files through it.
constexpr eco::FileRule kRules[] = {
    {"Gemfile", Role::Project, "gemfile"},
    {"gems.rb", Role::Project, "gemfile"},
    {"Gemfile.lock", Role::Lock, "gemfile-lock"},
    {"gems.locked", Role::Lock, "gemfile-lock"},
    {".ruby-version", Role::Pin},
    {".tool-versions", Role::Pin, {}, "ruby"},
};

// File extensions the registry receives as this ecosystem's sources, given without a leading dot.
constexpr std::string_view kSources[] = {"rb", "ru"};
// Bundler's `--deployment` installs gems under vendor/bundle.
constexpr std::string_view kMarkers[] = {"Gemfile", "gems.rb"};
// Excludes vendor, with the Gemfile and gems.rb markers attached, so that gems Bundler vendored
// there are not discovered as projects of their own.
constexpr eco::Exclusion kExclusions[] = {{"vendor", {}, kMarkers}};

// The technology, manifest-kind and manager names this ecosystem reports, handed to the registry
// as its words; they must match the strings project_unit and dependency_set emit.
constexpr std::string_view kTechnologies[] = {"ruby", "rails", "sinatra", "hanami", "rack"};
constexpr std::string_view kManifestKinds[] = {"gemfile", "gemfile-lock"};
constexpr std::string_view kManagers[] = {"bundler"};

// Rack servers a platform starts a config.ru with, in the order they are
// preferred when several are declared.
constexpr std::string_view kRackServers[] = {"puma", "unicorn", "thin"};

// One Bundler project as read_project builds it. locked stays default-constructed when no lock
// exists or the lock cannot be read, so its fields may be empty even when lock is set.
struct Project {
    std::string dir;
    std::string gemfile;                 // its path
    std::optional<std::string> lock;     // Gemfile.lock's path, when present
    Gemfile manifest;
    GemfileLock locked;
};

std::string file_in(std::string_view dir, std::string_view name) { return join_path(dir, name); }

// Returns the first gem of that exact name in declaration order, or nullptr. The pointer is into
// p.manifest.gems and stays valid only while p lives unchanged.
const Gem* declared(const Project& p, std::string_view name) {
    for (const Gem& g : p.manifest.gems)
        if (g.name == name) return &g;
    return nullptr;
}

// Gems outside any group block and without a group option report "default". Several groups are
// joined with a bare comma, e.g. development and test give "development,test".
std::string group_of(const Gem& g) { return g.groups.empty() ? "default" : diag::join(g.groups, ","); }

std::string joined(const std::vector<std::string>& parts) { return diag::join(parts, ", "); }

// Only declarations are recorded; lock entries are not added. Requirements are joined with ", ",
// e.g. gem "rails", "~> 7.1", ">= 7.1.2" gives the specifier "~> 7.1, >= 7.1.2", and a gem with
// none gets an empty specifier.
DependencySet dependency_set(const Project& p) {
    DependencySet set;
    set.ecosystem = "ruby";
    set.package_manager = "bundler";
    set.package_manager_version = p.locked.bundled_with;
    set.manifests.push_back({p.gemfile, "gemfile"});
    if (p.lock) set.manifests.push_back({*p.lock, "gemfile-lock"});
    for (const Gem& g : p.manifest.gems) {
        DeclaredDep d;
        d.name = g.name;
        d.raw = g.raw;
        d.specifier = joined(g.requirements);
        d.group = group_of(g);
        d.source = SourceRef{p.gemfile, std::nullopt};
        set.declared.push_back(std::move(d));
    }
    return set;
}

// The detail quotes the folded statement and its group, e.g. gem "sinatra" in `default`.
Evidence gem_evidence(const Project& p, const Gem& g) {
    return {"dependency-declared", p.gemfile, std::nullopt, g.raw + " in `" + group_of(g) + "`"};
}

Evidence marker(std::string path, std::string detail) { return {"marker-file", std::move(path), std::nullopt, std::move(detail)}; }


// Encrypted credentials, shared or per environment: the application cannot
// read them without the key.
std::optional<std::string> credentials_file(const FileSet& files, const std::string& dir) {
    // The shared file is checked first. Otherwise the first per-environment file directly inside
    // config/credentials is taken; the parent check drops matches nested deeper that files.under
    // also returns.
    std::string shared = join_path(dir, "config/credentials.yml.enc");
    if (files.contains(shared)) return shared;
    for (const FileEntry& f : files.under(join_path(dir, "config/credentials")))
        if (f.path.ends_with(".yml.enc") && parent_path(f.path) == join_path(dir, "config/credentials")) return f.path;
    return std::nullopt;
}

// The variable is required, case-sensitive and a secret, and origin_path is the credentials file
// that called for it.
EnvVar master_key(std::string origin) {
    EnvVar v;
    v.names = {"RAILS_MASTER_KEY"};
    v.required = true;
    v.case_sensitive = true;
    v.value_kind = "secret";
    v.source = "rails-credentials";
    v.origin_path = std::move(origin);
    v.confidence = "high";
    return v;
}

bool has_process(const eco::Unit& unit, std::string_view name) {
    return std::any_of(unit.processes.begin(), unit.processes.end(),
                       [&](const BuildScript& p) { return p.name == name; });
}

// Rails 5 moved the database tasks from rake to the rails command.
bool rails_command_runs_tasks(const Project& p) {
    // Without railties in the lock the rails command is assumed. A version such as "4.2.11" gives
    // major "4" and so false; an empty, non-numeric or over-three-digit major also gives true, and
    // the three-digit cap keeps std::stoi from overflowing.
    auto it = p.locked.specs.find("railties");
    if (it == p.locked.specs.end()) return true;
    std::string_view v = it->second;
    size_t dot = v.find('.');
    std::string_view major = v.substr(0, dot);
    if (major.empty() || major.size() > 3 || !std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return std::stoi(std::string(major)) >= 5;
}

// Only digits and dots count, e.g. "3.2.2" but not "~> 3.2" or "3.2.2p53", so a requirement range
// from the Gemfile is never compared as if it were a pin.
bool is_exact_version(std::string_view v) {
    return !v.empty() && v.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The versions named by every pin source and the Gemfile; two that differ
// (a lock's patch level aside) are reported once.
std::optional<Diagnostic> contradiction(const std::string& dir, const std::vector<VersionPin>& pins) {
    // Every pair is compared, and only the first pair that differs is reported. "3.2.2p53" from a
    // lock and "3.2.2" from .ruby-version agree, since without_patch_level cuts both to "3.2.2".
    for (size_t i = 0; i < pins.size(); ++i)
        for (size_t j = i + 1; j < pins.size(); ++j)
            if (without_patch_level(pins[i].value) != without_patch_level(pins[j].value))
                return diag::make(diag::Code::ContradictoryPins,
                                  {"Ruby", pins[i].source + " pins " + pins[i].value + " but " + pins[j].source +
                                               " pins " + pins[j].value},
                                  record_dir(dir));
    return std::nullopt;
}

// Builds one unit from a read project: its dependencies, the language, at most one framework, a
// derived start command and release step, the master key, runtime facts and diagnostics.
eco::Unit project_unit(eco::Scope& scope, Project p) {
    FileSet& files = scope.files;
    eco::Unit unit;
    unit.ecosystem = &eco::registered::ruby;
    unit.dir = p.dir;
    unit.dependencies.push_back(dependency_set(p));

    std::vector<Evidence> language;
    language.push_back(marker(p.gemfile, "Bundler Gemfile"));
    unit.technologies.push_back({"ruby", "language", "supporting", "high", language});

    // Paths are relative to the project directory, e.g. has("config.ru") tests dir/config.ru.
    auto has = [&](std::string_view rel) { return files.contains(file_in(p.dir, rel)); };
    std::string config_ru = file_in(p.dir, "config.ru");
    const Gem* rails = declared(p, "rails");
    if (!rails) rails = declared(p, "railties");
    const Gem* sinatra = declared(p, "sinatra");
    const Gem* hanami = declared(p, "hanami");
    // config/app.rb is preferred over config/environment.rb; the marker is empty when neither
    // exists.
    std::string hanami_marker = has("config/app.rb") ? "config/app.rb" : has("config/environment.rb") ? "config/environment.rb" : "";

    std::string framework;
    std::vector<Evidence> evidence;
    std::string confidence = "high";
    // Precedence: Rails needs the rails or railties gem and config/application.rb, Hanami needs
    // its gem and a marker, Sinatra only its gem, and bare Rack only config.ru, at medium
    // confidence. The first that matches is the only framework reported.
    if (rails && has("config/application.rb")) {
        framework = "rails";
        evidence = {gem_evidence(p, *rails), marker(file_in(p.dir, "config/application.rb"), "Rails application configuration")};
    } else if (hanami && !hanami_marker.empty()) {
        framework = "hanami";
        evidence = {gem_evidence(p, *hanami), marker(file_in(p.dir, hanami_marker), "Hanami application configuration")};
    } else if (sinatra) {
        framework = "sinatra";
        evidence = {gem_evidence(p, *sinatra)};
    } else if (has("config.ru")) {
        framework = "rack";
        confidence = "medium";
        evidence = {marker(config_ru, "Rack configuration")};
    }
    if (!framework.empty()) {
        // The rack branch already carries config.ru as its evidence, so it is added only for the
        // other frameworks.
        if (framework != "rack" && has("config.ru")) evidence.push_back(marker(config_ru, "Rack configuration"));
        unit.technologies.push_back({framework, "framework", "primary", confidence, std::move(evidence)});
        unit.stands_alone = true;
    }

    // A command the repository states (a Procfile's web process, a
    // Dockerfile's) replaces these when the application is assembled, and
    // its release steps are its own.
    const deploy::Statement* statement = scope.stated.at(p.dir);
    // A statement counts only when a framework was found; with no framework neither branch below
    // derives a command anyway.
    const bool stated = !framework.empty() && statement && !statement->starts.empty();
    if (!stated && framework == "rails") {
        // The binstub is preferred; without it the command goes through bundle exec, with
        // config/application.rb as its source.
        bool binstub = has("bin/rails");
        std::vector<std::string> words = binstub ? std::vector<std::string>{"bin/rails"}
                                                 : std::vector<std::string>{"bundle", "exec", "rails"};
        std::string source = binstub ? file_in(p.dir, "bin/rails") : file_in(p.dir, "config/application.rb");
        std::vector<std::string> server = words;
        server.insert(server.end(), {"server", "-b", "0.0.0.0"});
        unit.start = assembly::derived_command("start", std::move(server), source);
        // A migrate release step is added only when db/migrate holds any file.
        if (!files.under(file_in(p.dir, "db/migrate")).empty() && !has_process(unit, "release")) {
            std::vector<std::string> migrate =
                rails_command_runs_tasks(p) ? words : std::vector<std::string>{"bundle", "exec", "rake"};
            migrate.push_back("db:migrate");
            unit.processes.push_back(assembly::derived_command("release", std::move(migrate), source));
        }
    } else if (!stated && !framework.empty() && has("config.ru")) {
        std::vector<std::string> words;
        // The first server in kRackServers that the Gemfile declares is used. With puma and
        // config/puma.rb present this gives "bundle exec puma -C config/puma.rb"; unicorn takes a
        // lowercase -c.
        for (std::string_view server : kRackServers)
            if (declared(p, server)) {
                words = {"bundle", "exec", std::string(server)};
                std::string config = "config/" + std::string(server) + ".rb";
                if (has(config)) words.insert(words.end(), {server == "unicorn" ? "-c" : "-C", config});
                break;
            }
        // No declared server falls back to "bundle exec rackup config.ru".
        if (words.empty()) words = {"bundle", "exec", "rackup", "config.ru"};
        unit.start = assembly::derived_command("start", std::move(words), config_ru);
    }

    // Only Rails applications with an encrypted credentials file ask for the master key.
    if (framework == "rails")
        if (std::optional<std::string> credentials = credentials_file(files, p.dir))
            unit.env_vars.push_back(master_key(*credentials));

    // Interpreter facts: the Gemfile's `ruby` is the requirement; the version
    // files and the lock's RUBY VERSION are pins.
    eco::RuntimeFacts facts;
    facts.requires_version = p.manifest.ruby;
    facts.pins = runtime::version_pins(files, p.dir, kRules);
    // ruby_version can be set only when the lock was read, which also set p.lock, so dereferencing
    // it here holds.
    if (p.locked.ruby_version) facts.pins.push_back({*p.lock, *p.locked.ruby_version});
    runtime::sort_pins(facts.pins);
    // named is a copy: the Gemfile's exact version joins the contradiction check but is never
    // stored as a pin. A Gemfile "3.2.2" against a .ruby-version "3.1.4" yields one
    // ContradictoryPins diagnostic on the application.
    std::vector<VersionPin> named = facts.pins;
    if (p.manifest.ruby && is_exact_version(*p.manifest.ruby)) named.push_back({p.gemfile, *p.manifest.ruby});
    if (std::optional<Diagnostic> d = contradiction(p.dir, named)) unit.application_diagnostics.push_back(*d);
    unit.runtime = std::move(facts);

    // The gem count stops at kMaxGems, so the diagnostic reports the cut on the Gemfile itself.
    if (p.manifest.truncated)
        unit.diagnostics.push_back(diag::make(diag::Code::EntryOmitted,
                                              {"more than " + std::to_string(kMaxGems) +
                                               " gem declarations; the rest were not read"},
                                              p.gemfile));
    return unit;
}

// Gives nothing when the Gemfile cannot be read. gems.rb pairs with gems.locked and Gemfile with
// Gemfile.lock; a lock that exists but cannot be read leaves lock set and locked empty.
std::optional<Project> read_project(FileSet& files, std::string dir, std::string gemfile) {
    std::optional<std::string> text = files.read_str(gemfile);
    if (!text) return std::nullopt;
    Project p;
    p.dir = std::move(dir);
    p.gemfile = std::move(gemfile);
    p.manifest = read_gemfile(*text, files.work());
    std::string lock = p.gemfile.ends_with("gems.rb") ? file_in(p.dir, "gems.locked") : p.gemfile + ".lock";
    if (files.contains(lock)) {
        p.lock = lock;
        if (std::optional<std::string> locked = files.read_str(lock)) p.locked = read_gemfile_lock(*locked, files.work());
    }
    return p;
}

eco::Findings discover_ruby(eco::Scope& scope) {
    eco::Findings out;
    std::optional<std::string> last_dir;
    // Claims come by directory, then in rule order: Gemfile wins over
    // gems.rb in one directory, as Bundler's lookup does.
    for (const eco::Claims::Claim& claim : scope.claims.of(scope.index)) {
        // Lock and pin claims are skipped, and so is a second project file in a directory already
        // handled.
        if (claim.rule->role != Role::Project || claim.dir == last_dir) continue;
        last_dir = claim.dir;
        if (std::optional<Project> p = read_project(scope.files, claim.dir, file_in(claim.dir, claim.rule->pattern)))
            out.units.push_back(project_unit(scope, std::move(*p)));
    }
    return out;
}

}  // namespace

}  // namespace tolvane::ruby

namespace tolvane::eco::registered {

// Registers the ruby ecosystem: discover_ruby is what makes find and names_text list it.
extern const Ecosystem ruby{
    .name = "ruby",
    .title = "Ruby",
    .files = ruby::kRules,
    .sources = ruby::kSources,
    .exclusions = ruby::kExclusions,
    .words = {ruby::kTechnologies, ruby::kManifestKinds, ruby::kManagers},
    .discover = &ruby::discover_ruby,
};

}  // namespace tolvane::eco::registered
