/*
 * Gathers what Procfiles, platform files, Compose files and Dockerfiles state about each directory
 * and applies it to applications. survey sorts deployment files into those four kinds, reads
 * Procfiles and platform files into per-directory Statements, and collects Builds from platform
 * and Compose files plus a default build for every Dockerfile none of them names. Each Dockerfile
 * is then parsed once for its group of builds, and the facts go to the build context or to the
 * project below it that the image runs in. Start commands are finally ordered by kPrecedence;
 * state merges one Statement into an Application, and container_units offers a unit per directory
 * a Dockerfile builds.
 */
#include "ecosystems/deploy/survey.h"

#include <algorithm>
#include <array>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/deploy/compose.h"
#include "ecosystems/deploy/placement.h"
#include "ecosystems/deploy/platforms.h"
#include "ecosystems/deploy/procfile.h"
#include "ecosystems/ecosystem.h"
#include "ecosystems/runtime/pins.h"
#include "fileset/fileset.h"
#include "support/path/path.h"

namespace tolvane::deploy {
namespace {

// Which stated web command wins: the Procfile, then a platform file, then
// the Compose service that builds the context, then the image's own.
constexpr std::array<std::string_view, 8> kPrecedence{"procfile", "fly",     "render",  "railway",
                                                      "app-json", "nixpacks", "compose", "dockerfile"};

// A source missing from kPrecedence gets 8, after every listed one; "vercel" and "netlify" are not
// listed, so their start commands sort after "dockerfile".
size_t rank(std::string_view source) {
    return static_cast<size_t>(std::find(kPrecedence.begin(), kPrecedence.end(), source) - kPrecedence.begin());
}

// The stack named when a platform file cannot be read.
std::string_view platform_title(std::string_view source) {
    // Sources without an entry fall back to the title "Platform".
    constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
        {"fly", "Fly"},       {"render", "Render"},   {"railway", "Railway"},   {"app-json", "Heroku"},
        {"vercel", "Vercel"}, {"netlify", "Netlify"}, {"nixpacks", "Nixpacks"},
    };
    for (const auto& [word, title] : kTitles)
        if (word == source) return title;
    return "Platform";
}

// A build some file names: the Dockerfile, the context it is built from, and
// what the naming file adds (a Compose service's command, target and ports).
struct Build {
    std::string dockerfile;
    std::string context;
    // Left empty by platform and default builds; only Compose sets it.
    std::string target;
    // Set only from a Compose service's command; read_build lets it replace the image's start
    // command.
    std::optional<StatedCommand> command;
    std::vector<uint16_t> ports;
};

// An exec form goes to derived_command with its words; a text form goes to written_command as
// written.
BuildScript script_of(std::string name, const Command& command, const std::string& file) {
    if (command.argv) return assembly::derived_command(std::move(name), *command.argv, file);
    return assembly::written_command(std::move(name), command.text, std::nullopt, std::nullopt, file);
}

void add_process(Statement& s, const Process& p, const std::string& file) {
    auto same = [&](const StatedProcess& q) { return q.process.name == p.name; };
    // The first process stated under a name wins, whatever file states it later, so the order
    // survey reads files in decides ties.
    if (std::none_of(s.processes.begin(), s.processes.end(), same)) s.processes.push_back({p, file});
}

void add_ports(std::vector<uint16_t>& to, const std::vector<uint16_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
    // Re-settling after every merge keeps the ports ascending and unique.
    settle_ports(to);
}

// What a context holds at a path relative to it.
Entry context_entry(const FileSet& files, std::string_view context, std::string_view relative) {
    // An empty relative path is the context itself, which is a directory.
    if (relative.empty()) return Entry::Directory;
    std::string path = join_path(context, relative);
    if (files.contains(path)) return Entry::File;
    // A path that is not a file but has files under it counts as a directory; anything else is
    // Missing.
    return files.under(path).empty() ? Entry::Missing : Entry::Directory;
}

void read_procfile(FileSet& files, const std::string& path, Survey& out) {
    std::optional<std::string> text = files.read_str(path);
    if (!text) return;
    // The Statement is keyed by the Procfile's directory; operator[] creates it on first use.
    Statement& s = out.by_dir[std::string(parent_path(path))];
    for (const Process& p : parse_procfile(*text)) {
        // Only "web" becomes a start candidate, running in the Procfile's directory; every other
        // name is a process.
        if (p.name == "web")
            s.starts.push_back({"procfile", path, p.command, std::string(parent_path(path))});
        else
            add_process(s, p, path);
    }
}

void read_platform(FileSet& files, const std::string& path, Survey& out, std::vector<Build>& builds) {
    std::optional<std::string> text = files.read_str(path);
    if (!text) return;
    std::string dir(parent_path(path));
    PlatformFile file = parse_platform_file(file_name(path), dir, *text, files.work());
    // A file that cannot be read gives one diagnostic naming its stack, and none of its services
    // are used.
    if (!file.error.empty()) {
        out.diagnostics.push_back(
            diag::make(diag::Code::ManifestUnparsable, {std::string(platform_title(file.source)), file.error}, path));
        return;
    }
    for (const PlatformService& service : file.services) {
        // A service without a root is placed in the platform file's own directory.
        std::string root = service.root.value_or(dir);
        Statement& s = out.by_dir[root];
        // A service of another type (render's "worker") is a process, named
        // as the service is.
        if (service.start && (service.type.empty() || service.type == "web"))
            s.starts.push_back({file.source, path, service.start->command, root});
        else if (service.start)
            add_process(s, {service.name.empty() ? service.start->name : service.name, service.start->command}, path);
        for (const Process& p : service.processes) add_process(s, p, path);
        add_ports(s.ports, service.ports);
        // Such a build has no target, command or ports; the service's ports were already added to
        // its Statement above.
        if (service.dockerfile)
            builds.push_back({*service.dockerfile, service.docker_context.value_or(root), "", std::nullopt, {}});
    }
}

void read_compose(FileSet& files, const std::string& path, Survey& out, std::vector<Build>& builds) {
    std::optional<std::string> text = files.read_str(path);
    if (!text) return;
    Compose compose = parse_compose(*text, parent_path(path), files.work());
    if (!compose.error.empty()) {
        out.diagnostics.push_back(diag::make(diag::Code::ManifestUnparsable, {"Compose", compose.error}, path));
        return;
    }
    for (const ComposeService& service : compose.services) {
        // Only a local context inside the root builds an application here.
        if (!service.builds || !service.context || !service.dockerfile) continue;
        // Compose ports travel with the Build and land in whatever directory read_build picks, not
        // the Compose file's directory.
        Build build{*service.dockerfile, *service.context, service.target, std::nullopt, service.ports};
        if (service.command) build.command = StatedCommand{"compose", path, *service.command, std::nullopt};
        builds.push_back(std::move(build));
    }
}

// The facts of one build of `dockerfile` from `build.context`: the
// context's, or those of the project below it that the image runs in (a
// monorepo's service built from the root).
void read_build(FileSet& files, const Dockerfile& dockerfile, Build build,
                const std::unordered_set<std::string_view>& projects, Survey& out) {
    // With no stage found, the build still records its Dockerfile, its Compose command and ports,
    // and its image pins, but no image start command or stage ports.
    const Stage* stage = built_stage(dockerfile, build.target);
    std::optional<std::string> workdir;
    if (stage && stage->workdir) {
        // The stage's index comes from its offset in `dockerfile.stages`, which built_stage points
        // into.
        size_t index = static_cast<size_t>(stage - dockerfile.stages.data());
        // context_path maps the WORKDIR back to a path in the context, asking context_entry what
        // each relative path holds; when it cannot, workdir stays unset and the context is home.
        std::optional<std::string> copied =
            context_path(dockerfile, index, *stage->workdir,
                         [&](std::string_view relative) { return context_entry(files, build.context, relative); });
        if (copied) workdir = join_path(build.context, *copied);
    }
    std::string home = build.context;
    const std::string& runs_in = workdir ? *workdir : build.context;
    // Walks upward from where the image runs, stopping before the context; the nearest project
    // wins. Context "apps", workdir "apps/api/src" and project "apps/api" give home "apps/api".
    for (std::string_view d = runs_in; d != build.context && is_within(d, build.context); d = parent_path(d))
        if (projects.contains(d)) {
            home = std::string(d);
            break;
        }
    Statement& s = out.by_dir[home];
    // The first build credited to a directory names its Dockerfile; builds come sorted by
    // Dockerfile path, so the smallest path wins.
    if (!s.dockerfile) s.dockerfile = build.dockerfile;
    // A Compose service's command replaces the image's: the one is meant
    // to override the other, so they do not disagree.
    if (build.command) {
        // The Compose command runs in the image's working directory.
        build.command->workdir = workdir;
        s.starts.push_back(std::move(*build.command));
    } else if (stage) {
        if (std::optional<Command> command = start_command(*stage))
            s.starts.push_back({"dockerfile", build.dockerfile, std::move(*command), workdir});
    }
    if (stage) add_ports(s.ports, stage->ports);
    add_ports(s.ports, build.ports);
    // Pins come from every stage with a known image, not only the built one; a pin already
    // recorded for the same Dockerfile is skipped.
    for (const Stage& each : dockerfile.stages) {
        if (!each.image_known) continue;
        std::optional<ImagePin> pin = official_image_pin(each.image);
        if (!pin) continue;
        auto same = [&](const StatedPin& p) { return p.pin == *pin && p.file == build.dockerfile; };
        if (std::none_of(s.pins.begin(), s.pins.end(), same)) s.pins.push_back({std::move(*pin), build.dockerfile});
    }
}

bool is_compose_name(std::string_view name) {
    return std::find(std::begin(kComposeFileNames), std::end(kComposeFileNames), name) != std::end(kComposeFileNames);
}

}  // namespace

bool is_deployment_file(std::string_view path) {
    // A path counts only when its name is a known deployment name and deploy_dir_read accepts its
    // directory.
    std::string_view name = file_name(path);
    bool named = name == "Procfile" || platform_source(name) || is_compose_name(name) ||
                 std::find(std::begin(kDockerfileNames), std::end(kDockerfileNames), name) != std::end(kDockerfileNames);
    return named && deploy_dir_read(parent_path(path));
}

Survey survey(FileSet& files, const std::unordered_set<std::string_view>& projects) {
    Survey out;
    std::vector<std::string> procfiles, platforms, composes, dockerfiles;
    Work& work = files.work();
    for (const FileEntry& f : files.files()) {
        work.tick(1);
        if (!is_deployment_file(f.path)) continue;
        std::string_view name = file_name(f.path);
        // Names are tested in this order; anything that passed is_deployment_file and matches none
        // of the first three is a Dockerfile name.
        if (name == "Procfile") procfiles.push_back(f.path);
        else if (platform_source(name)) platforms.push_back(f.path);
        else if (is_compose_name(name)) composes.push_back(f.path);
        else dockerfiles.push_back(f.path);
    }

    // Procfiles are read before platform files, so on a shared process name the Procfile's entry
    // is the one add_process keeps.
    for (const std::string& path : procfiles) read_procfile(files, path, out);
    std::vector<Build> builds;
    for (const std::string& path : platforms) read_platform(files, path, out, builds);
    // Compose reads the first of its names a directory holds.
    std::string_view last_dir;
    // Only the first path in each run of paths from one directory is used; from it the first of
    // kComposeFileNames present there is read, so a directory whose Compose files appear together
    // is read once.
    for (size_t i = 0; i < composes.size(); ++i) {
        std::string_view dir = parent_path(composes[i]);
        bool first = i == 0 || dir != last_dir;
        last_dir = dir;
        if (!first) continue;
        std::string chosen = composes[i];
        for (std::string_view name : kComposeFileNames)
            if (files.contains(join_path(dir, name))) {
                chosen = join_path(dir, name);
                break;
            }
        read_compose(files, chosen, out, builds);
    }

    // A Dockerfile another file names is built from the context it names;
    // the rest from where they are kept.
    for (const std::string& path : dockerfiles) {
        // A Dockerfile named by any build, matched by exact path, gets no default build.
        bool named = std::any_of(builds.begin(), builds.end(), [&](const Build& b) { return b.dockerfile == path; });
        if (!named) {
            auto holds_project = [&](std::string_view dir) { return projects.contains(dir); };
            builds.push_back({path, default_context(path, holds_project), "", std::nullopt, {}});
        }
    }
    // Sorting by Dockerfile path groups its builds so it is read and parsed once per group;
    // stability keeps platform, Compose, then default order inside a group.
    std::stable_sort(builds.begin(), builds.end(),
                     [](const Build& a, const Build& b) { return a.dockerfile < b.dockerfile; });
    std::optional<Dockerfile> parsed;
    std::string parsed_path;
    bool readable = false;
    for (Build& build : builds) {
        // Builds whose context or Dockerfile directory deploy_dir_read refuses are skipped, as are
        // named Dockerfiles absent from the file set.
        if (!deploy_dir_read(build.context) || !deploy_dir_read(parent_path(build.dockerfile))) continue;
        if (!files.contains(build.dockerfile)) continue;
        // `parsed_path` caches the last Dockerfile; `readable` remembers a failed read so the rest
        // of its group is skipped without rereading.
        if (build.dockerfile != parsed_path) {
            parsed_path = build.dockerfile;
            std::optional<std::string> text = files.read_str(build.dockerfile);
            readable = text.has_value();
            if (readable) parsed = parse_dockerfile(*text, work);
        }
        if (readable) read_build(files, *parsed, std::move(build), projects, out);
    }

    // The stable sort puts the highest-precedence start first in each directory; equal ranks keep
    // reading order.
    for (auto& [dir, s] : out.by_dir)
        std::stable_sort(s.starts.begin(), s.starts.end(),
                         [](const StatedCommand& a, const StatedCommand& b) { return rank(a.source) < rank(b.source); });
    return out;
}

void state(Application& application, const Statement& statement) {
    // Only the front start command, the one kPrecedence ranks best, becomes the application's
    // start script.
    if (!statement.starts.empty()) {
        const StatedCommand& web = statement.starts.front();
        application.start = script_of("start", web.command, web.file);
    }
    // The stated processes first, in their files' order; a derived one of
    // the same name gives way.
    std::vector<BuildScript> processes;
    for (const StatedProcess& p : statement.processes)
        processes.push_back(script_of(p.process.name, p.process.command, p.file));
    for (BuildScript& derived : application.processes)
        if (std::none_of(processes.begin(), processes.end(), [&](const BuildScript& p) { return p.name == derived.name; }))
            processes.push_back(std::move(derived));
    application.processes = std::move(processes);
    // Stated ports are merged with the application's, then sorted and deduplicated.
    application.ports.insert(application.ports.end(), statement.ports.begin(), statement.ports.end());
    std::sort(application.ports.begin(), application.ports.end());
    application.ports.erase(std::unique(application.ports.begin(), application.ports.end()), application.ports.end());

    // An image pins a runtime the application has; a container of its own
    // has every runtime its images pin.
    const bool container = std::any_of(application.technologies.begin(), application.technologies.end(),
                                       [](const Technology& t) { return t.name == kTechnologies[0] && t.role == "primary"; });
    for (const StatedPin& stated : statement.pins) {
        auto runtime = std::find_if(application.runtimes.begin(), application.runtimes.end(),
                                    [&](const Runtime& r) { return r.ecosystem == stated.pin.runtime; });
        if (runtime == application.runtimes.end()) {
            // A pinned runtime the application lacks is ignored, unless the application is a
            // container, when it is added with no requirement and no pins.
            if (!container) continue;
            runtime = application.runtimes.insert(application.runtimes.end(), Runtime{stated.pin.runtime, {}, {}});
        }
        VersionPin pin{stated.file, stated.pin.version};
        // A pin already present is skipped, so place_runtime runs only when a new pin was added.
        if (std::find(runtime->version_pins.begin(), runtime->version_pins.end(), pin) != runtime->version_pins.end())
            continue;
        runtime->version_pins.push_back(std::move(pin));
        runtime::sort_pins(runtime->version_pins);
        std::optional<size_t> index = eco::find(stated.pin.runtime);
        // A runtime name the registry does not know, or an ecosystem without place_runtime, leaves
        // placement unchanged.
        const eco::Ecosystem* ecosystem = index ? eco::registry()[*index] : nullptr;
        if (ecosystem && ecosystem->place_runtime)
            ecosystem->place_runtime(application, eco::RuntimeFacts{runtime->requirement, runtime->version_pins});
    }
}

std::vector<eco::Unit> container_units(const Survey& survey, const std::vector<eco::Unit>& units, bool may_make) {
    // A unit leads when it stands alone and either lists lead_if_unled entries or has a primary
    // technology.
    auto leads = [](const eco::Unit& u) {
        return u.stands_alone &&
               (!u.lead_if_unled.empty() || std::any_of(u.technologies.begin(), u.technologies.end(),
                                                       [](const Technology& t) { return t.role == "primary"; }));
    };
    std::vector<eco::Unit> out;
    for (const auto& [context, statement] : survey.by_dir) {
        const std::string& dir = context;  // clang before 16 lets no lambda capture a structured binding
        // Directories without a Dockerfile, or that context_may_be_application rejects, give no
        // unit.
        if (!statement.dockerfile || !context_may_be_application(dir)) continue;
        // A leading unit strictly inside this directory keeps the container unit from standing
        // alone, so a root Dockerfile of a monorepo with leading projects below does not make its
        // own application.
        bool led_below = std::any_of(units.begin(), units.end(), [&](const eco::Unit& u) {
            return u.dir != dir && is_within(u.dir, dir) && leads(u);
        });
        eco::Unit unit;
        unit.dir = dir;
        unit.stands_alone = may_make && !led_below;
        Evidence evidence{"marker-file", *statement.dockerfile, std::nullopt, "Dockerfile builds this directory"};
        // The technology is supporting, high confidence, with the Dockerfile as evidence; listing
        // it in lead_if_unled also makes the unit count as leading in `leads`.
        unit.technologies.push_back({std::string(kTechnologies[0]), "build-tool", "supporting", "high", {evidence}});
        unit.lead_if_unled.push_back(std::string(kTechnologies[0]));
        out.push_back(std::move(unit));
    }
    return out;
}

}  // namespace tolvane::deploy
