// The JavaScript frameworks and UI libraries recognised from dependencies,
// and the names of framework configuration files.
#pragma once

#include <array>
#include <string_view>

#include "ecosystems/node/signals.h"

namespace tolvane::node {

struct DependencyRow {
    std::string_view dependency;
    std::string_view technology;
};

// Meta-frameworks, in detection order; all of kind "framework".
inline constexpr std::array<DependencyRow, 9> kFrameworkRows = {{
    {"astro", "astro"},
    {"next", "nextjs"},
    {"nuxt", "nuxt"},
    {"@remix-run/dev", "remix"},
    {"@solidjs/start", "solidstart"},
    {"@sveltejs/kit", "sveltekit"},
    {"@tanstack/react-start", "tanstack-start"},
    {"@tanstack/solid-start", "tanstack-start"},
    {"@tanstack/start", "tanstack-start"},
}};

// UI libraries, of kind "ui"; applied by discovery right after `detect`.
inline constexpr std::array<DependencyRow, 4> kUiRows = {{
    {"react", "react"},
    {"vue", "vue"},
    {"svelte", "svelte"},
    {"solid-js", "solid-js"},
}};

inline constexpr std::array<std::string_view, 5> kFrameworkConfigPrefixes = {"astro", "next", "nuxt", "remix",
                                                                            "svelte"};
inline constexpr std::array<std::string_view, 6> kConfigExtensions = {"js", "mjs", "cjs", "ts", "mts", "cts"};

// Adds a "framework" signal for every meta-framework dependency.
void detect(const PackageManifest& manifest, Signals& signals);

// The TanStack Start rows: three packages, one technology.
void detect_tanstack_start(const PackageManifest& manifest, Signals& signals);

// `name` is exactly "{prefix}.config.{extension}" for one of the six
// extensions; case matters.
bool matches_config_prefix(std::string_view name, std::string_view prefix);

}  // namespace tolvane::node
