#include "model/schema_check.h"

namespace tolvane {
namespace {

struct Pair {
    Text first;
    std::optional<Text> second;
};
struct SameType {
    Text first;
    Text second;
};

}  // namespace

template <>
struct Schema<Pair> {
    static constexpr auto fields = std::make_tuple(field("first", &Pair::first), field("second", &Pair::second));
};
template <>
struct Schema<SameType> {
    // Right length and types, wrong order: only the members' places tell.
    static constexpr auto fields =
        std::make_tuple(field("first", &SameType::second), field("second", &SameType::first));
};

namespace {

struct Repeated {
    Text first;
    Text second;
};

}  // namespace

template <>
struct Schema<Repeated> {
    static constexpr auto fields =
        std::make_tuple(field("first", &Repeated::first), field("second", &Repeated::first));
};

namespace {

// Checked as the file compiles. A table of another length than its record
// is a compile error by design, so only the mistakes that still compile are
// shown here.
static_assert(schema_check::table_names_every_member<Pair>());
static_assert(!schema_check::table_names_every_member<SameType>());
static_assert(!schema_check::table_names_every_member<Repeated>());
static_assert(schema_check::table_names_every_member<Application>());

}  // namespace
}  // namespace tolvane
