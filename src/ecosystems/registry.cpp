// The ecosystems of a scan, one line each, in merge order: units found at
// one directory join the application there in this order.
#include "ecosystems/ecosystem.h"

#include "ecosystems/bridges/inertia.h"

#define TOLVANE_REGISTRY(X) \
    X(python)               \
    X(node)                 \
    X(go)                   \
    X(ruby)                 \
    X(php)                  \
    X(rust)                 \
    X(java)                 \
    X(dotnet)               \
    X(elixir)               \
    X(deno)

namespace tolvane::eco {

namespace registered {
#define TOLVANE_DECLARE(name) extern const Ecosystem name;
TOLVANE_REGISTRY(TOLVANE_DECLARE)
#undef TOLVANE_DECLARE
}  // namespace registered

namespace {

#define TOLVANE_ENTRY(name) &registered::name,
constexpr const Ecosystem* kRegistry[] = {TOLVANE_REGISTRY(TOLVANE_ENTRY)};
#undef TOLVANE_ENTRY
static_assert(std::size(kRegistry) <= kMaxEcosystems);

// Rules that join facts of several ecosystems in one application.
constexpr std::string_view kInertia[] = {"cross-inertia"};
constexpr Bridge kBridges[] = {
    {"cross-inertia", kInertia, &bridge::inertia},
};

}  // namespace

std::span<const Ecosystem* const> registry() { return kRegistry; }

std::span<const Bridge> bridges() { return kBridges; }

std::optional<size_t> find(std::string_view name) {
    for (size_t i = 0; i < std::size(kRegistry); ++i)
        if (kRegistry[i]->name == name && kRegistry[i]->discover) return i;
    return std::nullopt;
}

bool EcosystemSet::covers_analysed() const {
    for (size_t i = 0; i < std::size(kRegistry); ++i)
        if (kRegistry[i]->discover && !has(i)) return false;
    return true;
}

std::string names_text(std::string_view last_separator) {
    std::vector<std::string_view> names;
    for (const Ecosystem* e : kRegistry)
        if (e->discover) names.push_back(e->name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? last_separator : std::string_view(", ");
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

}  // namespace tolvane::eco
