// The closed catalogue of diagnostic codes, their constructor and the one
// ordering rule every diagnostic list obeys.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace tolvane::diag {

// Named by meaning; the "TL100" texts are the catalogue's.
enum class Code : uint8_t {
    NoManifest, MultiplePrimaries, NoSupportedApplication, NoAppObject, RouterOnly, StackNotAnalysed, NoEntrypoint,
    SeveralMainPackages, EntrypointNotConventional,
    FactoryOnly,
    PythonSyntaxError, PyprojectNotToml, NoProjectTable, NodeManifestInvalid, ManifestUnparsable,
    TwoDependencySources, DependencyOffInstallPath, NonUvPackageManager, NoInstallableSource,
    AmbiguousNodePackageManager,
    MemberWithoutPyproject, NestedWorkspace, MembersGlobUnmatched,
    ApplicationDirMissing, ApplicationDirEscapes, ApplicationDirNotApplication, EntrypointModuleNotFound,
    EntrypointAttributeNotFound, EntrypointNotAppObject, StatedEntrypointDiffers,
    ContradictoryPythonPins, ContradictoryPins, ToolchainBeforeGoLine,
    RootUnavailable, EntryOmitted, FileBudgetExceeded, ContentUnusable,
    Count
};

inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kWarning = "warning";
inline constexpr std::string_view kError = "error";

// Everything said about a code: the README's table, the JSON Schema's
// variants and SARIF's rules are generated from these entries.
struct Entry {
    Code code;
    std::string_view name;      // "TL100"
    std::string_view severity;  // kInfo, kWarning or kError
    std::string_view message;   // template: "{}" in order, "{0}" repeats the first value
    std::string_view meaning;   // when it is raised, in a sentence or two
    std::string_view path;      // what its path names; empty when it carries none
    // What each "{}" inserts, in order, where that is a known word or number:
    // a regular expression in JSON Schema's dialect; empty for any text.
    std::array<std::string_view, 2> values{};
    bool span = false;  // carries the span of what it reports
};

const Entry& entry(Code code);
std::span<const Entry> catalogue();

// Fills a message template: each "{}" takes the next value, "{N}" value N.
std::string fill(std::string_view message_template, std::initializer_list<std::string_view> values);

// Builds a diagnostic of a catalogue code with its template filled; the
// record owns copies of every text.
Diagnostic make(Code code, std::initializer_list<std::string_view> values,
                std::optional<std::string> path = std::nullopt, std::optional<Span> span = std::nullopt);

// Whether the diagnostic is of `code`: decisions compare codes, never messages.
bool has_code(const Diagnostic& d, Code code);

// Names are joined with ", ".
std::string join(const std::vector<std::string>& names, std::string_view separator = ", ");

// Stable sort by (path, start line, start column, code, message), then drop
// each diagnostic equal to the last kept one in code, message, path and
// span start. Severity and span end take part in neither step.
void sort_and_dedup(std::vector<Diagnostic>& list);

}  // namespace tolvane::diag
