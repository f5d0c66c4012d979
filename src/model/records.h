// Result records: plain values, nested by value. Each record has one field
// table (Schema<R>) that drives both the Python attributes and the JSON writer,
// so attribute order and key order cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tolvane {

// One schema entry: the key used as the JSON key, paired with a pointer to the member it reads.
template <class R, class M>
struct Field {
    std::string_view name;
    // write_record reads the value with record.*member, so the pointer must belong to the record
    // whose table holds it.
    M R::*member;
};

// Deduces R and M from the member pointer, so schema entries need no template arguments.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return {name, member};
}

// Specialised below for every record: `name` (the Python class name) and
// `fields` (a tuple of Field, in declaration order).
template <class R>
struct Schema;

// The JSON writer uses these traits to tell arrays and nullable values apart; any other class type
// it meets is treated as a nested record.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

using Text = std::string;
using OptText = std::optional<std::string>;

// Defaulted == compares every member in declaration order, here and in each record below, nested
// records and vectors included.
struct Span {
    uint32_t start_line = 0;
    uint32_t start_col = 0;
    uint32_t end_line = 0;
    uint32_t end_col = 0;
    bool operator==(const Span&) const = default;
};

struct SourceRef {
    Text path;
    // An empty span is written as JSON null; the key is never dropped.
    std::optional<Span> span;
    bool operator==(const SourceRef&) const = default;
};

struct FileRequest {
    Text path;
    Text reason;
    // Written as a plain JSON number; zero when not set.
    uint32_t priority = 0;
    bool operator==(const FileRequest&) const = default;
};

struct VersionPin {
    Text source;
    Text value;
    bool operator==(const VersionPin&) const = default;
};

// PythonInfo and NodeInfo have the same shape but different first keys, so each is a distinct type
// with its own schema.
struct PythonInfo {
    OptText requires_python;
    std::vector<VersionPin> version_pins;
    bool operator==(const PythonInfo&) const = default;
};

struct NodeInfo {
    OptText requires_node;
    std::vector<VersionPin> version_pins;
    bool operator==(const NodeInfo&) const = default;
};

// An ecosystem's interpreter facts; `python` and `node` hold the same.
struct Runtime {
    Text ecosystem;
    OptText requirement;  // "requires" is a keyword here
    std::vector<VersionPin> version_pins;
    bool operator==(const Runtime&) const = default;
};

struct Evidence {
    Text kind;
    Text path;
    std::optional<Span> span;
    Text detail;
    bool operator==(const Evidence&) const = default;
};

// path and span are separate optionals, so a diagnostic may carry a path without a span or a span
// without a path.
struct Diagnostic {
    Text code;
    Text severity;
    Text message;
    OptText path;
    std::optional<Span> span;
    bool operator==(const Diagnostic&) const = default;
};

struct Technology {
    Text name;
    Text kind;
    Text role;
    Text confidence;
    std::vector<Evidence> evidence;
    bool operator==(const Technology&) const = default;
};

struct ManifestRef {
    Text path;
    Text kind;
    bool operator==(const ManifestRef&) const = default;
};

struct DeclaredDep {
    Text name;
    Text raw;
    Text specifier;
    // Written as an array of strings, empty when there are none; markers is this record's only
    // nullable field.
    std::vector<Text> extras;
    OptText markers;
    Text group;
    // Held by value, so it serializes as an inline object and is never null.
    SourceRef source;
    bool operator==(const DeclaredDep&) const = default;
};

// package_manager and package_manager_version are separate optionals, so either can be null
// without the other.
struct DependencySet {
    Text ecosystem;
    OptText package_manager;
    OptText package_manager_version;
    std::vector<ManifestRef> manifests;
    std::vector<DeclaredDep> declared;
    bool operator==(const DependencySet&) const = default;
};

struct BuildScript {
    Text name;
    Text command;
    OptText package_manager;
    OptText package_manager_version;
    // Optional vector: an absent argv is written as null, a present but empty one as [], so the
    // two cases stay distinct.
    std::optional<std::vector<Text>> argv;
    SourceRef source;
    bool operator==(const BuildScript&) const = default;
};

struct Entrypoint {
    Text kind;
    Text module;
    Text attribute;
    bool is_factory = false;
    Text import_root;
    Text source;
    Text as_string;
    bool operator==(const Entrypoint&) const = default;
};

struct EnvVar {
    std::vector<Text> names;
    bool required = false;
    bool case_sensitive = false;
    Text value_kind;
    bool has_default = false;
    bool default_is_computed = false;
    Text source;
    Text origin_path;
    // origin_span is this record's only optional; every other field is always written as a value.
    std::optional<Span> origin_span;
    Text origin_symbol;
    Text confidence;
    bool operator==(const EnvVar&) const = default;
};

// Holds every nested record by value, so copying an Application copies all of its lists.
struct Application {
    Text application_dir;
    OptText name;
    std::vector<Technology> technologies;
    // name, entrypoint, python, node and start are optional and become null when empty; each
    // vector field becomes an array, empty when it holds nothing.
    std::optional<Entrypoint> entrypoint;
    std::vector<DependencySet> dependencies;
    std::vector<BuildScript> build_scripts;
    std::vector<EnvVar> env_vars;
    std::optional<PythonInfo> python;
    std::optional<NodeInfo> node;
    std::vector<Evidence> evidence;
    std::vector<Diagnostic> diagnostics;
    std::vector<Runtime> runtimes;
    std::optional<BuildScript> start;
    std::vector<BuildScript> processes;
    // Written as a JSON array of numbers.
    std::vector<uint32_t> ports;
    bool operator==(const Application&) const = default;
};

struct Workspace {
    Text kind;
    Text path;
    bool virtual_root = false;
    std::vector<Text> members;
    bool operator==(const Workspace&) const = default;
};

// Default for ScanResult::schema_version, so a default-constructed result carries it without being
// set.
inline constexpr uint32_t kSchemaVersion = 4;

struct ScanResult {
    uint32_t schema_version = kSchemaVersion;
    Text root;
    Text upload_root;
    Text scan_origin;
    Text status;
    Text completeness;
    // Each entry's priority is written as a number; nothing here orders the list.
    std::vector<FileRequest> file_requests;
    // An absent workspace is written as null.
    std::optional<Workspace> workspace;
    std::vector<Application> applications;
    // Result-level diagnostics, kept apart from each Application's own diagnostics list; both use
    // the same Diagnostic record.
    std::vector<Diagnostic> diagnostics;
    bool operator==(const ScanResult&) const = default;
};

// Specializes Schema for one record: #R turns the struct name into the name string, and make_tuple
// deduces the tuple of Field types, so the whole table is a compile-time constant. It must follow
// the struct it describes, inside this namespace.
#define TOLVANE_SCHEMA(R, ...)                                           \
    template <>                                                          \
    struct Schema<R> {                                                   \
        static constexpr std::string_view name = #R;                     \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);     \
    }

// Each entry names a member of the record being described; the order of the field() calls is the
// only thing that sets key order.
TOLVANE_SCHEMA(Span, field("start_line", &Span::start_line), field("start_col", &Span::start_col),
               field("end_line", &Span::end_line), field("end_col", &Span::end_col));
TOLVANE_SCHEMA(SourceRef, field("path", &SourceRef::path), field("span", &SourceRef::span));
TOLVANE_SCHEMA(FileRequest, field("path", &FileRequest::path), field("reason", &FileRequest::reason),
               field("priority", &FileRequest::priority));
TOLVANE_SCHEMA(VersionPin, field("source", &VersionPin::source), field("value", &VersionPin::value));
TOLVANE_SCHEMA(PythonInfo, field("requires_python", &PythonInfo::requires_python),
               field("version_pins", &PythonInfo::version_pins));
TOLVANE_SCHEMA(NodeInfo, field("requires_node", &NodeInfo::requires_node),
               field("version_pins", &NodeInfo::version_pins));
// The member is requirement but the key is "requires"; this is the one entry whose key differs
// from its member name.
TOLVANE_SCHEMA(Runtime, field("ecosystem", &Runtime::ecosystem), field("requires", &Runtime::requirement),
               field("version_pins", &Runtime::version_pins));
TOLVANE_SCHEMA(Evidence, field("kind", &Evidence::kind), field("path", &Evidence::path),
               field("span", &Evidence::span), field("detail", &Evidence::detail));
TOLVANE_SCHEMA(Diagnostic, field("code", &Diagnostic::code), field("severity", &Diagnostic::severity),
               field("message", &Diagnostic::message), field("path", &Diagnostic::path),
               field("span", &Diagnostic::span));
TOLVANE_SCHEMA(Technology, field("name", &Technology::name), field("kind", &Technology::kind),
               field("role", &Technology::role), field("confidence", &Technology::confidence),
               field("evidence", &Technology::evidence));
TOLVANE_SCHEMA(ManifestRef, field("path", &ManifestRef::path), field("kind", &ManifestRef::kind));
TOLVANE_SCHEMA(DeclaredDep, field("name", &DeclaredDep::name), field("raw", &DeclaredDep::raw),
               field("specifier", &DeclaredDep::specifier), field("extras", &DeclaredDep::extras),
               field("markers", &DeclaredDep::markers), field("group", &DeclaredDep::group),
               field("source", &DeclaredDep::source));
TOLVANE_SCHEMA(DependencySet, field("ecosystem", &DependencySet::ecosystem),
               field("package_manager", &DependencySet::package_manager),
               field("package_manager_version", &DependencySet::package_manager_version),
               field("manifests", &DependencySet::manifests), field("declared", &DependencySet::declared));
TOLVANE_SCHEMA(BuildScript, field("name", &BuildScript::name), field("command", &BuildScript::command),
               field("package_manager", &BuildScript::package_manager),
               field("package_manager_version", &BuildScript::package_manager_version),
               field("argv", &BuildScript::argv), field("source", &BuildScript::source));
TOLVANE_SCHEMA(Entrypoint, field("kind", &Entrypoint::kind), field("module", &Entrypoint::module),
               field("attribute", &Entrypoint::attribute), field("is_factory", &Entrypoint::is_factory),
               field("import_root", &Entrypoint::import_root), field("source", &Entrypoint::source),
               field("as_string", &Entrypoint::as_string));
TOLVANE_SCHEMA(EnvVar, field("names", &EnvVar::names), field("required", &EnvVar::required),
               field("case_sensitive", &EnvVar::case_sensitive), field("value_kind", &EnvVar::value_kind),
               field("has_default", &EnvVar::has_default),
               field("default_is_computed", &EnvVar::default_is_computed), field("source", &EnvVar::source),
               field("origin_path", &EnvVar::origin_path), field("origin_span", &EnvVar::origin_span),
               field("origin_symbol", &EnvVar::origin_symbol), field("confidence", &EnvVar::confidence));
// Lists the fields in the struct's declaration order, as every table here does; reordering entries
// changes the JSON keys without touching the struct.
TOLVANE_SCHEMA(Application, field("application_dir", &Application::application_dir),
               field("name", &Application::name), field("technologies", &Application::technologies),
               field("entrypoint", &Application::entrypoint), field("dependencies", &Application::dependencies),
               field("build_scripts", &Application::build_scripts), field("env_vars", &Application::env_vars),
               field("python", &Application::python), field("node", &Application::node),
               field("evidence", &Application::evidence), field("diagnostics", &Application::diagnostics),
               field("runtimes", &Application::runtimes), field("start", &Application::start),
               field("processes", &Application::processes), field("ports", &Application::ports));
TOLVANE_SCHEMA(Workspace, field("kind", &Workspace::kind), field("path", &Workspace::path),
               field("virtual_root", &Workspace::virtual_root), field("members", &Workspace::members));
// schema_version is listed first, so it is the opening key of every document.
TOLVANE_SCHEMA(ScanResult, field("schema_version", &ScanResult::schema_version),
               field("root", &ScanResult::root), field("upload_root", &ScanResult::upload_root),
               field("scan_origin", &ScanResult::scan_origin), field("status", &ScanResult::status),
               field("completeness", &ScanResult::completeness),
               field("file_requests", &ScanResult::file_requests), field("workspace", &ScanResult::workspace),
               field("applications", &ScanResult::applications), field("diagnostics", &ScanResult::diagnostics));

#undef TOLVANE_SCHEMA

// Every record with a schema; the binding registers one class per entry, in
// the module's member order.
template <class... R>
struct RecordList {};
using PublicRecords = RecordList<FileRequest, ScanResult, Workspace, Application, Technology, BuildScript,
                                 Entrypoint, EnvVar, DependencySet, DeclaredDep, ManifestRef, SourceRef,
                                 PythonInfo, NodeInfo, Runtime, VersionPin, Diagnostic, Evidence, Span>;

}  // namespace tolvane
