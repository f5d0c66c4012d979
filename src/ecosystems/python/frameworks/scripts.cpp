// Applications started as a file rather than imported by a server:
// Streamlit and Gradio.
#include <algorithm>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/commands.h"
#include "ecosystems/python/frameworks/detection.h"

namespace tolvane::python::scripts {
namespace {

// One script-style technology. Detection needs a declared dependency named `name`, then the first
// file in `files` that imports that package. The start command is `runner` followed by that file's
// name.
struct ScriptApp {
    std::string_view name;     // the technology, and the package its file imports
    std::span<const std::string_view> files;  // where its file is looked for, in order
    bool launches;             // the file calls `.launch()`
    std::span<const std::string_view> runner;  // the words before the file
};

constexpr std::string_view kStreamlitFiles[] = {"streamlit_app.py", "app.py", "main.py", "Home.py"};
constexpr std::string_view kGradioFiles[] = {"app.py", "main.py"};
constexpr std::string_view kStreamlitRunner[] = {"streamlit", "run"};
constexpr std::string_view kPython[] = {"python"};

// Each entry is detected on its own, so one project can yield both a Streamlit and a Gradio
// target, even from the same app.py.
constexpr ScriptApp kScriptApps[] = {
    {"streamlit", kStreamlitFiles, false, kStreamlitRunner},
    {"gradio", kGradioFiles, true, kPython},
};

// Joins the names with commas and puts " and " before the last one. {"app.py", "main.py"} gives
// "app.py and main.py"; a single name stands alone, and an empty span gives an empty string.
std::string listed(std::span<const std::string_view> files) {
    std::string out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) out += i + 1 == files.size() ? " and " : ", ";
        out += files[i];
    }
    return out;
}

DetectorResult detect(const Context& context, const ScriptApp& app) {
    DetectorResult out;
    std::span<const DeclaredDep> deps = DependencyLookup::named(context.dependencies, app.name);
    // With no declared dependency the result stays empty and has no diagnostic.
    if (deps.empty()) return out;
    out.primary = std::string(app.name);
    for (const DeclaredDep& dep : deps) out.evidence.push_back(dependency_evidence(dep));

    entrypoint::ModuleReader reader(context.file_set, entrypoint::kNoAppClass);
    for (std::string_view file : app.files) {
        std::string path = join_path(context.dir, file);
        const entrypoint::ModuleAnalysis* analysis = reader.read(path);
        // Read errors are appended before the early return below, so they are kept even when the
        // scan stops.
        reader.append_errors(path, out.diagnostics);
        // Which file a scan takes depends on the ones still to come.
        if (reader.waiting()) return out;
        if (!analysis || !analysis->imported_packages.contains(app.name)) continue;
        // For Gradio an import is not enough: the module must also call .launch().
        if (app.launches && !analysis->calls_launch) continue;
        DeployTarget target;
        target.framework = std::string(app.name);
        target.confidence = declared_confidence(context, app.name, entrypoint::Resolution{});
        target.evidence.push_back({"filename-convention", path, std::nullopt,
                                   diag::fill(app.launches ? "imports {} and calls .launch()"
                                                           : "imports {} at module level",
                                              {app.name})});
        // For Streamlit and app.py this gives the words streamlit, run, app.py. The bare file name
        // is used, not the joined path.
        std::vector<std::string> words(app.runner.begin(), app.runner.end());
        words.emplace_back(file);
        target.start = assembly::derived_command("start", std::move(words), path);
        out.targets.push_back(std::move(target));
        return out;
    }
    // Reached only when every listed file was read and none of them matched.
    out.diagnostics.push_back(
        diag::make(diag::Code::NoEntrypoint, {app.name, listed(app.files)}, record_dir(context.dir)));
    return out;
}

}  // namespace

void detect(const Context& context, Detection& detection) {
    for (const ScriptApp& app : kScriptApps) detection.merge(detect(context, app));
}

}  // namespace tolvane::python::scripts
