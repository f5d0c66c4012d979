/*
 * Derives each assembled application's runtimes and start command. add_runtime_facts indexes
 * application Python projects and Node packages by directory, appends a python and a node runtime
 * from the application's own facts, then picks a start. A Python project with primaries or deploy
 * targets goes through python_start, which prefers the Procfile web command and otherwise asks
 * server_start for a gunicorn or uvicorn line. Any other application with Node facts takes its
 * package's start script. Commands written in files keep their text as written, while generated
 * ones carry both their words and POSIX-quoted text.
 */
#include "ecosystems/assembly/runtime_facts.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "ecosystems/assembly/node_applications.h"
#include "support/path/path.h"

namespace tolvane::assembly {

namespace {

// A word as a POSIX shell reads it back unchanged: bare when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_word(std::string_view word) {
    auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // An empty word is never bare, so it comes out as '' and still counts as a word.
    bool bare = !word.empty();
    for (char c : word) bare = bare && plain(static_cast<unsigned char>(c));
    if (bare) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // A quote inside becomes '"'"' (close, a double-quoted quote, reopen), so it's turns into
        // 'it'"'"'s'.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    return out + "'";
}

std::string shell_text(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += shell_word(w);
    }
    return out;
}

// A command written in a file, kept as written; its words only when no shell
// has to read it.
BuildScript written_start(std::string command, std::optional<std::string> manager,
                          std::optional<std::string> manager_version, std::string source) {
    BuildScript start;
    start.name = "start";
    // build_argv reads the command before it is moved into `command` below; swapping these lines
    // would split a moved-from string.
    start.argv = build_argv(command);
    start.command = std::move(command);
    start.package_manager = std::move(manager);
    start.package_manager_version = std::move(manager_version);
    start.source = SourceRef{std::move(source), std::nullopt};
    return start;
}

std::optional<BuildScript> python_start(const Application& app, const python::Project& project) {
    if (!app.entrypoint) return std::nullopt;
    // A Procfile entrypoint with a web command starts with that line; otherwise the first deploy
    // target whose entrypoint equals the application's supplies the server command.
    if (app.entrypoint->source == "procfile" && project.web_command)
        return written_start(*project.web_command, std::nullopt, std::nullopt, join_path(project.dir, "Procfile"));
    for (const python::DeployTarget& t : project.targets)
        if (t.entrypoint == app.entrypoint) return server_start(*app.entrypoint, app.application_dir, t.entrypoint_file);
    return std::nullopt;
}

std::optional<BuildScript> node_start(const node::RawNodePackage& package) {
    auto script = package.scripts.find("start");
    if (script == package.scripts.end()) return std::nullopt;
    std::optional<std::string> manager, version;
    // Manager name and version are recorded only when the package declares a manager.
    if (package.package_manager) {
        manager = package.package_manager->name;
        version = package.package_manager->version;
    }
    return written_start(script->second, std::move(manager), std::move(version), package.manifest_path);
}

}  // namespace

BuildScript server_start(const Entrypoint& entrypoint, const std::string& application_dir,
                         const std::string& module_file) {
    // When path_from gives an empty path, no --chdir or --app-dir flag is added. Example: an ASGI
    // factory app.main:create gives "uvicorn --factory app.main:create"; as WSGI the argv ends in
    // app.main:create() and the text reads gunicorn 'app.main:create()', since parentheses need
    // quoting.
    const std::string from = path_from(entrypoint.import_root, application_dir);
    const std::string target = entrypoint.module + ":" + entrypoint.attribute;
    std::vector<std::string> words;
    if (entrypoint.kind == "wsgi") {
        words = {"gunicorn"};
        if (!from.empty()) words.insert(words.end(), {"--chdir", from});
        words.push_back(entrypoint.is_factory ? target + "()" : target);
    } else {
        words = {"uvicorn"};
        if (entrypoint.is_factory) words.push_back("--factory");
        if (!from.empty()) words.insert(words.end(), {"--app-dir", from});
        words.push_back(target);
    }
    BuildScript start;
    start.name = "start";
    // The text is built from `words` before they move into argv.
    start.command = shell_text(words);
    start.argv = std::move(words);
    start.source = SourceRef{module_file, std::nullopt};
    return start;
}

void add_runtime_facts(std::vector<Application>& applications, const std::vector<python::Project>& projects,
                       const node::RawNodeDiscovery& node_discovery) {
    // Found by index, not by search: a monorepo of many packages stays linear.
    std::unordered_map<std::string, const python::Project*> python_at;
    // Only application projects are indexed; emplace keeps the first project or package met for a
    // directory.
    for (const python::Project& p : projects)
        if (p.is_application) python_at.emplace(record_dir(p.dir), &p);
    std::unordered_map<std::string, const node::RawNodePackage*> node_at;
    for (const node::RawNodePackage& p : node_discovery.packages) node_at.emplace(record_dir(p.dir), &p);

    for (Application& app : applications) {
        if (app.python) app.runtimes.push_back({"python", app.python->requires_python, app.python->version_pins});
        if (app.node) app.runtimes.push_back({"node", app.node->requires_node, app.node->version_pins});

        // A Python framework serves the application; a package beside it is
        // its front end, whose start script would run a development server.
        auto p = python_at.find(app.application_dir);
        // A Python project with neither primaries nor targets leaves the choice to the Node
        // branch; once the Python branch is taken, a python_start that finds nothing still
        // overwrites start with nothing.
        if (p != python_at.end() && (!p->second->primaries.empty() || !p->second->targets.empty()))
            app.start = python_start(app, *p->second);
        else if (auto n = node_at.find(app.application_dir); app.node && n != node_at.end())
            app.start = node_start(*n->second);
    }
}

}  // namespace tolvane::assembly
