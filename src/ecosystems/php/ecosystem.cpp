// PHP: Composer projects and the Laravel, Symfony and plain PHP
// applications among them.
#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/ecosystem.h"
#include "ecosystems/php/composer.h"
#include "ecosystems/runtime/pins.h"
#include "support/path/path.h"

namespace tolvane::eco::registered {
// Declared here so project_unit can point each unit at the registry entry defined at the end of
// this file.
extern const Ecosystem php;
}

namespace tolvane::php {

namespace {

using eco::Role;

// Only the Project rule starts a project in discover_php. The .tool-versions rule is read for pins
// by runtime::version_pins in project_unit.
constexpr eco::FileRule kRules[] = {
    {"composer.json", Role::Project, "composer-json"},
    {"composer.lock", Role::Lock, "composer-lock"},
    {".tool-versions", Role::Pin, {}, "php"},
};

constexpr std::string_view kSources[] = {"php"};
constexpr std::string_view kMarkers[] = {"composer.json"};
constexpr eco::Exclusion kExclusions[] = {{"vendor", {}, kMarkers}};

constexpr std::string_view kTechnologies[] = {"php", "laravel", "symfony"};
constexpr std::string_view kManifestKinds[] = {"composer-json", "composer-lock"};
constexpr std::string_view kManagers[] = {"composer"};
constexpr std::string_view kGroups[] = {"require", "require-dev"};

// The names of framework skeletons, which an application keeps from the
// template it was made from: they name the template, not the application.
constexpr std::string_view kSkeletons[] = {"laravel/laravel", "symfony/skeleton", "symfony/website-skeleton"};

// Where a Laravel application schedules tasks, and the call that does it.
struct ScheduleSite {
    std::string_view file;
    std::string_view call;
};
// Checked in this order, and the first existing file whose code contains its call decides; each
// call text is looked for only in its own file.
constexpr ScheduleSite kScheduleSites[] = {
    {"app/Console/Kernel.php", "$schedule->"},
    {"routes/console.php", "Schedule::"},
    {"bootstrap/app.php", "->withSchedule("},
};

// Only digits and dots pass, so "8.2" and "8.2.0" count as versions while "^8.1" or ">=8.0" do
// not, and such ranges never take part in a contradiction.
bool looks_like_version(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}


// Built per claimed directory in discover_php. lock_path is set whenever composer.lock exists,
// even when it cannot be read or parsed and lock stays empty.
struct Project {
    std::string dir;
    std::string manifest_path;
    std::optional<std::string> lock_path;
    ComposerJson manifest;
    std::optional<ComposerLock> lock;
};

// Requirements come out in group order (require, then require-dev) and byte-wise name order within
// each group. Platform entries are left out, so "ext-json" never appears while "monolog/monolog"
// with "^3.0" becomes raw "monolog/monolog:^3.0".
DependencySet dependency_set(const Project& p) {
    DependencySet set;
    set.ecosystem = "php";
    set.package_manager = "composer";
    set.manifests.push_back({p.manifest_path, "composer-json"});
    if (p.lock_path) set.manifests.push_back({*p.lock_path, "composer-lock"});
    for (const auto& [group, requirements] : {std::pair<std::string_view, const Requirements*>{"require", &p.manifest.require},
                                              {"require-dev", &p.manifest.require_dev}})
        for (const auto& [name, constraint] : *requirements) {
            if (is_platform_package(name)) continue;
            DeclaredDep d;
            d.name = name;
            d.raw = name + ":" + constraint;
            d.specifier = constraint;
            d.group = std::string(group);
            d.source = SourceRef{p.manifest_path, std::nullopt};
            set.declared.push_back(std::move(d));
        }
    return set;
}

// Detail reads like "laravel/framework:^11.0 in `require`".
Evidence requirement_evidence(const Project& p, std::string_view group, std::string_view name,
                              std::string_view constraint) {
    return {"dependency-declared", p.manifest_path, std::nullopt,
            std::string(name) + ":" + std::string(constraint) + " in `" + std::string(group) + "`"};
}

// Looks only in require, so a framework listed only in require-dev never marks the project as that
// framework.
std::optional<Evidence> required(const Project& p, std::string_view name) {
    if (auto it = p.manifest.require.find(name); it != p.manifest.require.end())
        return requirement_evidence(p, "require", name, it->second);
    return std::nullopt;
}

// Pins are compared as exact text in their given order, and only the first disagreement is
// reported. So "8.2" from .tool-versions against "8.2.0" from composer.json is a contradiction,
// although both could mean the same release.
std::optional<Diagnostic> contradiction(const std::string& dir, const std::vector<VersionPin>& pins) {
    const VersionPin* first = nullptr;
    for (const VersionPin& pin : pins) {
        if (!looks_like_version(pin.value)) continue;
        if (first && first->value != pin.value)
            return diag::make(diag::Code::ContradictoryPins,
                              {"PHP", first->source + " pins " + first->value + " but " + pin.source + " pins " +
                                          pin.value},
                              record_dir(dir));
        if (!first) first = &pin;
    }
    return std::nullopt;
}

// The skeleton check drops a name copied from a template, so an application still called
// "laravel/laravel" gets no unit name. ext-* requirements from both groups become evidence for the
// php language entry.
eco::Unit project_unit(eco::Scope& scope, const Project& p) {
    FileSet& files = scope.files;
    auto path = [&](std::string_view rel) { return join_path(p.dir, rel); };
    auto has = [&](std::string_view rel) { return files.contains(path(rel)); };

    eco::Unit unit;
    unit.ecosystem = &eco::registered::php;
    unit.dir = p.dir;
    if (p.manifest.name &&
        std::find(std::begin(kSkeletons), std::end(kSkeletons), *p.manifest.name) == std::end(kSkeletons))
        unit.name = p.manifest.name;
    unit.dependencies.push_back(dependency_set(p));

    std::vector<Evidence> language;
    for (const auto& [group, requirements] : {std::pair<std::string_view, const Requirements*>{"require", &p.manifest.require},
                                              {"require-dev", &p.manifest.require_dev}})
        for (const auto& [name, constraint] : *requirements)
            if (name.starts_with("ext-")) language.push_back(requirement_evidence(p, group, name, constraint));

    std::string framework;
    std::vector<Evidence> evidence;
    std::string entry;
    // Laravel is tried before Symfony, and each needs both its package in require and its console
    // file on disk. Without a framework, public/index.php is preferred over a root index.php.
    if (std::optional<Evidence> e = required(p, "laravel/framework"); e && has("artisan")) {
        framework = "laravel";
        evidence = {*e, {"marker-file", path("artisan"), std::nullopt, "Laravel's artisan console"}};
        entry = "public/index.php";
    } else if (std::optional<Evidence> e = required(p, "symfony/framework-bundle"); e && has("bin/console")) {
        framework = "symfony";
        evidence = {*e, {"marker-file", path("bin/console"), std::nullopt, "Symfony's console"}};
        entry = "public/index.php";
    } else if (has("public/index.php")) {
        entry = "public/index.php";
    } else if (has("index.php")) {
        entry = "index.php";
    }
    // A "library" type rules out an application even when a framework or an index.php is found.
    bool library = p.manifest.type == "library";
    bool application = !library && (!framework.empty() || !entry.empty());

    if (application) {
        // The directory a web server is pointed at.
        std::string root = p.manifest.public_dir ? *p.manifest.public_dir
                           : entry == "public/index.php" ? "public"
                                                         : "";
        // For example, extra.public-dir "web" gives root "web", shown "web/" and entry file
        // "web/index.php". A root index.php with no public-dir gives shown "./" and entry file
        // "index.php".
        std::string shown = root.empty() ? "./" : root + "/";
        std::string entry_file = root.empty() ? entry : join_path(root, "index.php");
        Evidence document_root{"marker-file", path(entry_file), std::nullopt, "document root: " + shown};
        // The document root is evidence for php as the primary technology when there is no
        // framework, and for the framework otherwise, with php then supporting.
        if (framework.empty()) {
            language.push_back(document_root);
            unit.technologies.push_back({"php", "language", "primary", "high", std::move(language)});
        } else {
            evidence.push_back(document_root);
            unit.technologies.push_back({"php", "language", "supporting", "high", std::move(language)});
            unit.technologies.push_back({framework, "framework", "primary", "high", std::move(evidence)});
        }
        unit.stands_alone = true;
    } else {
        unit.technologies.push_back({"php", "language", "supporting", "high", std::move(language)});
    }

    // Laravel's own processes; those a Procfile names replace them when the
    // application is assembled, and its web process is the start (PHP
    // derives none of its own).
    auto derive = [&](std::string name, std::vector<std::string> words, std::string source) {
        // A name already present is not added again, so the first derivation of each process name
        // wins.
        if (std::none_of(unit.processes.begin(), unit.processes.end(),
                         [&](const BuildScript& q) { return q.name == name; }))
            unit.processes.push_back(assembly::derived_command(std::move(name), std::move(words), std::move(source)));
    };
    if (framework == "laravel") {
        // Horizon counts only from require, not require-dev.
        if (p.manifest.require.contains("laravel/horizon"))
            derive("worker", {"php", "artisan", "horizon"}, p.manifest_path);
        for (const ScheduleSite& site : kScheduleSites) {
            std::string file = path(site.file);
            if (!files.contains(file)) continue;
            files.allow_script(file);
            std::optional<std::string> source = files.read_str(file);
            if (source && code_contains(*source, site.call)) {
                derive("scheduler", {"php", "artisan", "schedule:work"}, file);
                break;
            }
        }
        // Any .php file under database/migrations is enough. The release command's source is the
        // artisan file, not the migration.
        for (const FileEntry& f : files.under(path("database/migrations")))
            if (f.path.ends_with(".php")) {
                derive("release", {"php", "artisan", "migrate", "--force"}, path("artisan"));
                break;
            }
    }

    eco::RuntimeFacts facts;
    if (auto it = p.manifest.require.find("php"); it != p.manifest.require.end()) facts.requires_version = it->second;
    // Pins gather from .tool-versions, config.platform.php in the manifest and platform.php in the
    // lock. They are sorted before the contradiction check, so which pin counts as first does not
    // depend on the order they were gathered in.
    facts.pins = runtime::version_pins(files, p.dir, kRules);
    if (p.manifest.platform_php) facts.pins.push_back({p.manifest_path, *p.manifest.platform_php});
    if (p.lock && p.lock->platform_php) facts.pins.push_back({*p.lock_path, *p.lock->platform_php});
    runtime::sort_pins(facts.pins);
    // The contradiction goes to application_diagnostics, while wrong-typed manifest fields go to
    // diagnostics.
    if (std::optional<Diagnostic> d = contradiction(p.dir, facts.pins)) unit.application_diagnostics.push_back(*d);
    unit.runtime = std::move(facts);

    for (const std::string& e : p.manifest.errors)
        unit.diagnostics.push_back(diag::make(diag::Code::ManifestUnparsable, {"PHP", e}, p.manifest_path));
    return unit;
}

// Handles only this ecosystem's Project claims, one composer.json per claimed directory. An
// unreadable manifest is skipped silently, and one that is not a JSON object yields a diagnostic
// and no unit. The lock is optional and its parse failure is not reported.
eco::Findings discover_php(eco::Scope& scope) {
    eco::Findings out;
    FileSet& files = scope.files;
    for (const eco::Claims::Claim& claim : scope.claims.of(scope.index)) {
        if (claim.rule->role != Role::Project) continue;
        Project p;
        p.dir = claim.dir;
        p.manifest_path = join_path(claim.dir, "composer.json");
        std::optional<std::string> text = files.read_str(p.manifest_path);
        if (!text) continue;
        ParsedComposer parsed = parse_composer_json(*text);
        if (!parsed.manifest) {
            out.diagnostics.push_back(
                diag::make(diag::Code::ManifestUnparsable, {"PHP", parsed.error}, p.manifest_path));
            continue;
        }
        p.manifest = std::move(*parsed.manifest);
        std::string lock = join_path(claim.dir, "composer.lock");
        if (files.contains(lock)) {
            p.lock_path = lock;
            if (std::optional<std::string> locked = files.read_str(lock)) p.lock = parse_composer_lock(*locked);
        }
        out.units.push_back(project_unit(scope, p));
    }
    return out;
}

}  // namespace

}  // namespace tolvane::php

namespace tolvane::eco::registered {

// extern gives this namespace-scope const object external linkage, which a const variable
// otherwise lacks, so the earlier declaration and other files see this same definition.
extern const Ecosystem php{
    .name = "php",
    .title = "PHP",
    .files = php::kRules,
    .sources = php::kSources,
    .exclusions = php::kExclusions,
    .words = {php::kTechnologies, php::kManifestKinds, php::kManagers, php::kGroups},
    .discover = &php::discover_php,
};

}  // namespace tolvane::eco::registered
