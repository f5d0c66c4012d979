// Every public record against its field table, once, at build time.
#include "model/schema_check.h"

// clang (14 here) cannot build libstdc++'s std::string in a constant expression,
// so the fuzz builds leave the check to the GCC builds.
#ifndef __clang__
namespace tolvane::schema_check {
namespace {

// The failing record is named where the compiler says what it instantiated.
template <class R>
struct Checked {
    static_assert(table_names_every_member<R>(),
                  "the field table does not name the record's members once each, in declaration order");
    static constexpr bool value = true;
};

template <class... R>
consteval bool all_checked(RecordList<R...>) {
    return (Checked<R>::value && ...);
}

static_assert(all_checked(PublicRecords{}));

}  // namespace
}  // namespace tolvane::schema_check
#endif
