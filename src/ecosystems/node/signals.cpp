/*
 * Accumulates technology signals by name, turns them into sorted output, and builds dependency
 * evidence texts from a manifest. add_signal and add_signals create an entry with its kind on
 * first use and afterwards only append evidence. classify_technologies takes the map by value,
 * sorts and deduplicates each evidence list, and emits entries in the map's name order. Dependency
 * lookups compare package names without ASCII case and render the first match as
 * "section:key@value".
 */
#include "ecosystems/node/signals.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace tolvane::node {

// Only ASCII A-Z are folded; all other bytes, including UTF-8 sequences, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void add_signal(Signals& signals, std::string_view name, std::string_view kind, std::string evidence) {
    auto it = signals.find(name);
    // When the name already exists, a different kind passed here is ignored.
    if (it == signals.end()) it = signals.emplace(std::string(name), SignalEntry{std::string(kind), {}}).first;
    it->second.evidence.push_back(std::move(evidence));
}

void add_signals(Signals& signals, std::string_view name, std::string_view kind, std::vector<std::string> evidence) {
    // An empty vector adds nothing, not even an entry with no evidence.
    if (evidence.empty()) return;
    auto it = signals.find(name);
    if (it == signals.end()) {
        signals.emplace(std::string(name), SignalEntry{std::string(kind), std::move(evidence)});
        return;
    }
    std::vector<std::string>& to = it->second.evidence;
    to.insert(to.end(), std::make_move_iterator(evidence.begin()), std::make_move_iterator(evidence.end()));
}

std::vector<RawTechnologySignal> classify_technologies(Signals signals) {
    std::vector<RawTechnologySignal> out;
    out.reserve(signals.size());
    for (auto& [name, entry] : signals) {
        std::vector<std::string>& ev = entry.evidence;
        // Most evidence arrives in order (file paths in inventory order, a
        // few more after them): sort only the tail that is not, and merge.
        if (auto tail = std::is_sorted_until(ev.begin(), ev.end()); tail != ev.end()) {
            std::sort(tail, ev.end());
            std::inplace_merge(ev.begin(), tail, ev.end());
        }
        ev.erase(std::unique(ev.begin(), ev.end()), ev.end());
        out.push_back(RawTechnologySignal{name, std::move(entry.kind), std::move(ev)});
    }
    return out;
}

namespace {

using Section = std::pair<std::string_view, const StringMap*>;

// Sections are searched in the given order and each map in byte-wise key order, so the first
// case-insensitive match wins. With "React" and "react" both in dependencies, "React" is reported.
std::optional<std::string> evidence_in(std::span<const Section> sections, std::string_view name) {
    for (const auto& [section, map] : sections)
        for (const auto& [key, value] : *map)
            if (equal_ignoring_ascii_case(key, name)) {
                std::string e;
                e.reserve(section.size() + key.size() + value.size() + 2);
                e.append(section).append(":").append(key).append("@").append(value);
                return e;
            }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> direct_dependency_evidence(const PackageManifest& manifest, std::string_view name) {
    const Section sections[] = {
        {"dependencies", &manifest.dependencies},
        {"devDependencies", &manifest.dev_dependencies},
        {"optionalDependencies", &manifest.optional_dependencies},
    };
    return evidence_in(sections, name);
}

std::optional<std::string> runtime_dependency_evidence(const PackageManifest& manifest, std::string_view name) {
    const Section sections[] = {{"dependencies", &manifest.dependencies}};
    return evidence_in(sections, name);
}

// Only the section prefix is checked; devDependencies evidence gives false.
bool is_runtime_dependency_evidence(std::string_view evidence) {
    return evidence.starts_with("dependencies:") || evidence.starts_with("optionalDependencies:");
}

}  // namespace tolvane::node
