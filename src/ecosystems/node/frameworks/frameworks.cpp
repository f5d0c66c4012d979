#include "ecosystems/node/frameworks/frameworks.h"

namespace tolvane::node {

namespace {

void detect_rows(const PackageManifest& manifest, Signals& signals, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i)
        if (auto evidence = direct_dependency_evidence(manifest, kFrameworkRows[i].dependency))
            add_signal(signals, kFrameworkRows[i].technology, "framework", std::move(*evidence));
}

constexpr size_t kTanstackFirst = 6;

}  // namespace

void detect_tanstack_start(const PackageManifest& manifest, Signals& signals) {
    detect_rows(manifest, signals, kTanstackFirst, kFrameworkRows.size());
}

void detect(const PackageManifest& manifest, Signals& signals) {
    detect_rows(manifest, signals, 0, kTanstackFirst);
    detect_tanstack_start(manifest, signals);
}

bool matches_config_prefix(std::string_view name, std::string_view prefix) {
    constexpr std::string_view middle = ".config.";
    if (name.size() <= prefix.size() + middle.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(prefix.size(), middle.size()) != middle) return false;
    std::string_view extension = name.substr(prefix.size() + middle.size());
    for (std::string_view e : kConfigExtensions)
        if (extension == e) return true;
    return false;
}

}  // namespace tolvane::node
