/*
 * Holds the fixed catalogue of diagnostic codes and builds, compares and orders Diagnostic records
 * from it. Each Code is also the index of its entry in kCatalogue; a compile-time check keeps that
 * true, and entry() is the one lookup that make() and has_code() go through. make() fills an
 * entry's message template from positional values with fill(). sort_and_dedup() then puts a list
 * in a fixed order by path, span start, code and message, and drops repeats. The value patterns
 * beside each message are regular expressions for what each placeholder may hold; this file only
 * counts them against the placeholders.
 */
#include "diag/diagnostics.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

namespace tolvane::diag {
namespace {

// Inserted values the schema can state exactly. Spelled as macros so that
// literals can be built from them.
#define TOLVANE_ANY R"([\s\S]*)"
// A decimal number with no leading zero: "0" and "120" match, "007" does not.
#define TOLVANE_DIGITS "(?:0|[1-9][0-9]*)"
// The pattern for the max_files value of TL802.
constexpr std::string_view kDigits = TOLVANE_DIGITS;
// Two or more lowercase names joined by ", "; the trailing + needs at least one more name, so
// "fastapi, django" matches and "fastapi" alone does not.
constexpr std::string_view kTechnologies = "[a-z][a-z-]*(?:, [a-z][a-z-]*)+";
// Two or more of the four manager names joined by ", ", such as "npm, pnpm".
constexpr std::string_view kNodeManagers = "(?:npm|pnpm|yarn|bun)(?:, (?:npm|pnpm|yarn|bun))+";
// The stack a message names, as its users write it.
constexpr std::string_view kStackTitle = "[A-Z][A-Za-z.]*";
// Three free-text parts around the fixed words; [\s\S]* matches any text, newlines included.
constexpr std::string_view kPinContradiction = TOLVANE_ANY " pins " TOLVANE_ANY " but requires-python is " TOLVANE_ANY;
// The reasons the file set gives for a content it could not use.
constexpr std::string_view kUnreadReasons =
    "larger than the " TOLVANE_DIGITS "-byte read cap|not valid UTF-8|a Git LFS pointer, not the file content"
    "|withheld by the caller|unreadable: " TOLVANE_ANY "|declared encoding [-_.A-Za-z0-9]+ is not decoded";
#undef TOLVANE_ANY
#undef TOLVANE_DIGITS

// Location descriptions that several entries share, kept as constants so that those entries use
// identical wording.
constexpr std::string_view kProjectDir = "the project directory";
constexpr std::string_view kModuleFile = "the module file";
constexpr std::string_view kPyproject = "the pyproject.toml file";
constexpr std::string_view kWorkspaceRoot = "the workspace root (\".\")";
constexpr std::string_view kGoMod = "the go.mod file";

// One entry per Code, at the index equal to its enum value, so entry() can index directly. Each
// entry gives the code, a five-character name, a severity, a message template whose {} marks are
// filled in order, a meaning, a description of where it is reported, and patterns for the
// placeholder values. An empty pattern, as in TL503's first value, leaves that placeholder
// undescribed.
constexpr std::array<Entry, static_cast<size_t>(Code::Count)> kCatalogue{{
    {Code::NoManifest, "TL100", kInfo, "no recognizable application manifest found in scan root",
     "Nothing in the scanned directory is a project of an analysed ecosystem.", ""},
    {Code::MultiplePrimaries, "TL101", kWarning, "multiple primary technologies detected in one application: {}",
     "One application has several primary technologies (frameworks); the names are listed.",
     "the application directory", {kTechnologies}},
    {Code::NoSupportedApplication, "TL102", kInfo, "project manifests found, but no supported application was detected",
     "Projects of analysed ecosystems exist, but none is an application of a supported framework.", ""},
    {Code::NoAppObject, "TL103", kError, "{} dependency declared but no app object found",
     "FastAPI is declared, but no FastAPI application object was found in the source.", kProjectDir, {"fastapi"}},
    {Code::RouterOnly, "TL104", kInfo, "APIRouter usage found but no FastAPI app (router-only)",
     "The project only builds FastAPI routers; there is no application object to run.", kProjectDir},
    {Code::StackNotAnalysed, "TL105", kInfo, "{} project found but not analysed",
     "A directory holds the project file of a stack this version recognises but does not analyse (Ruby, PHP, "
     "Rust, Java, .NET, Elixir, Deno); the stack is named, once per directory.",
     kProjectDir},
    {Code::NoEntrypoint, "TL106", kInfo, "no {} entrypoint found; looked at {}",
     "A Python web application (Django, Flask, Litestar, Starlette, Quart, Sanic, Falcon) or a Streamlit or Gradio "
     "script application was detected, but none of the places its framework starts from names an application; "
     "the message says where the analysis looked.",
     kProjectDir, {"django|flask|litestar|starlette|quart|sanic|falcon|streamlit|gradio"}},
    {Code::SeveralMainPackages, "TL107", kInfo, "several main packages could run the application: {}",
     "A Go module has several main packages and none at its root or at cmd/ under its binary's name, so no start "
     "command is chosen; the candidate directories are listed.",
     kGoMod},
    {Code::EntrypointNotConventional, "TL111", kInfo,
     "entrypoint {} is resolvable statically but not discoverable by runtime conventions; suggest adding "
     "`[tool.fastapi] entrypoint = \"{0}\"` to pyproject.toml",
     "The entrypoint was found by analysis, but runners that follow conventions will not find it; the message "
     "suggests the setting that makes it explicit.",
     kModuleFile},
    {Code::FactoryOnly, "TL112", kWarning,
     "factory-only entrypoint `{}`: convention-based runners (fastapi run) call instances, not factories",
     "The application object is only built by a factory function, which convention-based runners do not call.",
     kModuleFile},
    {Code::PythonSyntaxError, "TL200", kError, "Python syntax error: {}",
     "A Python file could not be parsed; the span marks the error.", "the Python file", {}, true},
    {Code::PyprojectNotToml, "TL201", kError, "pyproject.toml is not valid TOML: {}",
     "pyproject.toml could not be read as TOML.", kPyproject},
    {Code::NoProjectTable, "TL202", kWarning, "pyproject.toml has no [project] table (and is not a workspace root)",
     "pyproject.toml has neither a [project] table nor a workspace declaration, and is neither a Poetry project nor "
     "tool configuration alone.",
     kPyproject},
    {Code::NodeManifestInvalid, "TL203", kWarning, "Node manifest or workspace metadata could not be parsed: {}",
     "A package.json or pnpm-workspace.yaml could not be parsed.", "the file"},
    {Code::ManifestUnparsable, "TL204", kWarning, "{} manifest could not be parsed: {}",
     "A manifest of a stack other than Python and Node (go.mod, a Gemfile, composer.json, ...) could not be read; "
     "the stack is named and the message says what is wrong and where.",
     "the file", {kStackTitle}},
    {Code::TwoDependencySources, "TL300", kWarning,
     "both pyproject.toml and requirements.txt declare dependencies at the same root",
     "Dependencies are declared both in pyproject.toml and in requirements.txt in one directory.", kProjectDir},
    {Code::DependencyOffInstallPath, "TL301", kWarning,
     "{} is declared only in `{}`, which is not on the evident install path",
     "FastAPI is declared only in a dependency group that a plain install does not include.", kProjectDir,
     {"fastapi"}},
    {Code::NonUvPackageManager, "TL306", kInfo, "non-uv package manager detected ({})",
     "The Python project is managed by Poetry, Pipenv or PDM rather than uv.", kProjectDir, {"poetry|pipenv|pdm"}},
    {Code::NoInstallableSource, "TL307", kError,
     "no installable dependency source for this application: {} is declared only in sources standard "
     "installers do not read",
     "FastAPI is declared only in places that pip and similar installers do not read (an optional extra is "
     "installable on request).",
     kProjectDir, {"fastapi"}},
    {Code::AmbiguousNodePackageManager, "TL308", kWarning, "Node package manager is ambiguous: {}",
     "Several Node package managers are indicated (lock files, packageManager); the candidates are listed.",
     "the Node package directory", {kNodeManagers}},
    {Code::MemberWithoutPyproject, "TL400", kError, "workspace member `{}` is missing a pyproject.toml",
     "A uv workspace member directory has no pyproject.toml.", kWorkspaceRoot},
    {Code::NestedWorkspace, "TL401", kError, "nested workspace: member declares its own [tool.uv.workspace]",
     "A uv workspace member declares a workspace of its own.", "the member directory"},
    {Code::MembersGlobUnmatched, "TL402", kWarning, "workspace members glob `{}` matched nothing",
     "A workspace members pattern matches no directory.", kWorkspaceRoot},
    {Code::ApplicationDirMissing, "TL500", kError, "application_dir `{}` does not exist",
     "The requested application directory does not exist in the scanned tree.", ""},
    {Code::ApplicationDirEscapes, "TL501", kError, "application_dir `{}` escapes the scan root",
     "The requested application directory lies outside the scanned directory.", ""},
    {Code::ApplicationDirNotApplication, "TL502", kError, "application_dir `{}` is not a detected application",
     "The requested application directory exists but holds no detected application.", ""},
    {Code::EntrypointModuleNotFound, "TL503", kError, "entrypoint module `{}` not found under any computed import root{}",
     "The requested or declared entrypoint names a module that cannot be found or read, or is malformed. When a "
     "Procfile, Dockerfile, Compose or platform file names it, the diagnostic is at that file and the message ends "
     "\"; named in FILE\".",
     "the file that names it, if any", {"", "(?:; named in [\\s\\S]+)?"}},
    {Code::EntrypointAttributeNotFound, "TL504", kError, "entrypoint attribute in `{}` not found at module level",
     "The entrypoint's module exists but does not define the attribute at module level.", ""},
    {Code::EntrypointNotAppObject, "TL505", kWarning,
     "entrypoint attribute `{}` exists but does not look like an app object",
     "The entrypoint's attribute exists but does not look like an application object or factory.", kModuleFile},
    {Code::StatedEntrypointDiffers, "TL506", kWarning, "{} starts `{}` but the entrypoint found is `{}`",
     "A Procfile, Dockerfile, Compose or platform file starts a server on another application object than the one "
     "the analysis settled on (a stated command that fails to validate, or one that a file of higher precedence "
     "overrides); both are named.",
     "the file that states the command"},
    {Code::ContradictoryPythonPins, "TL700", kWarning, "contradictory Python version pins: {}",
     "A version pin file (.python-version, .tool-versions, runtime.txt) contradicts requires-python.", kProjectDir,
     {kPinContradiction}},
    {Code::ContradictoryPins, "TL701", kWarning, "contradictory {} version pins: {}",
     "Two files of one application name different versions of the same runtime; the runtime is named and both "
     "files with their versions are listed.",
     "the application directory", {kStackTitle}},
    {Code::ToolchainBeforeGoLine, "TL702", kWarning, "toolchain {} is older than the go line {}",
     "A go.mod's toolchain line names a Go release older than the one its go line requires, so the go command "
     "runs at least the go line's release and the toolchain line pins nothing; both are quoted.",
     kGoMod},
    {Code::RootUnavailable, "TL800", kError, "scan root is unavailable: {}",
     "The scan root does not exist or is not a directory; the result is partial.", "the scan root"},
    {Code::EntryOmitted, "TL801", kWarning, "filesystem entry was omitted: {}",
     "A file or directory was left out (unreadable, not UTF-8, too large, an LFS pointer, a bad ignore rule); the "
     "result is partial.",
     "the entry concerned"},
    {Code::FileBudgetExceeded, "TL802", kWarning, "scan budget exceeded (max_files={}); result is partial",
     "The file budget (max_files) was reached; the result is partial.", "", {kDigits}},
    {Code::ContentUnusable, "TL803", kWarning, "file content could not be read: {}",
     "A file the analysis needed could not be used: larger than the read cap, not valid UTF-8, a Git LFS pointer, "
     "withheld by the caller, or unreadable (with the system's error); the result is partial.",
     "the file", {kUnreadReasons}},
}};

// Counts only literal "{}" pairs, not indexed ones such as "{0}". The search resumes two
// characters on, so "{}{}" counts 2. TL506's template counts 3, and TL111's counts 1.
constexpr size_t placeholders(std::string_view message) {
    size_t n = 0;
    for (size_t at = message.find("{}"); at != std::string_view::npos; at = message.find("{}", at + 2)) ++n;
    return n;
}

// Checked at compile time through the static_assert below. A reordered enum, a missing entry, a
// name that is not five characters, an empty meaning, or more non-empty value patterns than
// placeholders all stop the build. TL503 passes with two placeholders and one non-empty pattern.
constexpr bool catalogue_in_order() {
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        if (static_cast<size_t>(kCatalogue[i].code) != i) return false;
        if (kCatalogue[i].name.size() != 5 || kCatalogue[i].meaning.empty()) return false;
        size_t described = 0;
        for (const std::string_view& v : kCatalogue[i].values) described += !v.empty();
        if (described > placeholders(kCatalogue[i].message)) return false;
    }
    return true;
}
static_assert(catalogue_in_order(),
              "every code has exactly one catalogue entry, in enum order, with a meaning and no more value "
              "patterns than placeholders");

}  // namespace

// std::array::at throws std::out_of_range for Code::Count or any other value past the table,
// instead of reading beyond it.
const Entry& entry(Code code) { return kCatalogue.at(static_cast<size_t>(code)); }

// The span views the static table, so it stays valid for the whole run.
std::span<const Entry> catalogue() { return kCatalogue; }

// Replaces "{}" with the next unused value and "{N}" (one or two digits) with value N, without
// moving the "{}" counter. For TL111 with the values {"pkg.main:app"}, the first {} takes value 0
// and {0} takes it again, so the name appears twice. A placeholder whose index is past the end of
// values is dropped. A brace not closed by a digit-only body, such as "{x}", is copied as it
// stands. Inserted values are not rescanned.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    size_t next = 0;
    const auto* vals = values.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{') {
            size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                std::string_view inner = tmpl.substr(i + 1, close - i - 1);
                bool digits = std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; });
                // Only bodies of up to two digits count as placeholders; "{123}" is copied
                // literally.
                if (digits && inner.size() <= 2) {
                    size_t index = next;
                    if (inner.empty()) {
                        ++next;
                    } else {
                        index = 0;
                        for (char c : inner) index = index * 10 + static_cast<size_t>(c - '0');
                    }
                    // The placeholder is consumed even when there is no value for it, so the
                    // output never shows the raw marks.
                    if (index < values.size()) out.append(vals[index]);
                    i = close;
                    continue;
                }
            }
        }
        out.push_back(tmpl[i]);
    }
    return out;
}

// Name and severity come from the catalogue entry, so a Diagnostic's code string always matches
// its entry; only the message, path and span vary per call.
Diagnostic make(Code code, std::initializer_list<std::string_view> values, std::optional<std::string> path,
                std::optional<Span> span) {
    const Entry& e = entry(code);
    return Diagnostic{std::string(e.name), std::string(e.severity), fill(e.message, values), std::move(path), span};
}

// Compares by the five-character name string, the same field make() copies, so it works on any
// Diagnostic built by make().
bool has_code(const Diagnostic& d, Code code) { return d.code == entry(code).name; }

// Puts the separator only between names: {"a","b"} with ", " gives "a, b". An empty list gives an
// empty string.
std::string join(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out.append(separator);
        out.append(names[i]);
    }
    return out;
}

namespace {

// A missing path and an empty path give the same key, so both sort before every named path.
std::string_view path_key(const Diagnostic& d) { return d.path ? std::string_view(*d.path) : std::string_view(); }

auto order_key(const Diagnostic& d) {
    uint32_t line = d.span ? d.span->start_line : 0;
    uint32_t col = d.span ? d.span->start_col : 0;
    return std::make_tuple(path_key(d), line, col, std::string_view(d.code), std::string_view(d.message));
}

// Two absent spans count as the same start. An absent span and a present one never do. Span ends
// are not compared.
bool same_span_start(const std::optional<Span>& a, const std::optional<Span>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->start_line == b->start_line && a->start_col == b->start_col);
}

// Severity and span end are left out: two diagnostics equal in code, message, path and span start
// count as one.
bool duplicates(const Diagnostic& a, const Diagnostic& b) {
    return a.code == b.code && a.message == b.message && a.path == b.path && same_span_start(a.span, b.span);
}

}  // namespace

// std::unique compares only neighbours, so it runs after the sort. It keeps the first of each run
// of repeats, and the stable sort leaves that as the one added earliest.
void sort_and_dedup(std::vector<Diagnostic>& list) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return order_key(a) < order_key(b); });
    auto last = std::unique(list.begin(), list.end(), duplicates);
    list.erase(last, list.end());
}

}  // namespace tolvane::diag
