// A record and its field table are written apart; a member missing from the
// table would vanish from Python and JSON without a word. This check ties
// them: a table must name each member of its record once, in declaration
// order. A table of another length than its record does not compile.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/records.h"

namespace tolvane::schema_check {

// The members of `r` in declaration order, bound by position. A record with
// another number of members than `N` does not compile here.
template <size_t N, class R>
constexpr auto members(R& r) {
    if constexpr (N == 1) {
        auto& [m0] = r;
        return std::tie(m0);
    } else if constexpr (N == 2) {
        auto& [m0, m1] = r;
        return std::tie(m0, m1);
    } else if constexpr (N == 3) {
        auto& [m0, m1, m2] = r;
        return std::tie(m0, m1, m2);
    } else if constexpr (N == 4) {
        auto& [m0, m1, m2, m3] = r;
        return std::tie(m0, m1, m2, m3);
    } else if constexpr (N == 5) {
        auto& [m0, m1, m2, m3, m4] = r;
        return std::tie(m0, m1, m2, m3, m4);
    } else if constexpr (N == 6) {
        auto& [m0, m1, m2, m3, m4, m5] = r;
        return std::tie(m0, m1, m2, m3, m4, m5);
    } else if constexpr (N == 7) {
        auto& [m0, m1, m2, m3, m4, m5, m6] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6);
    } else if constexpr (N == 8) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7);
    } else if constexpr (N == 9) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    } else if constexpr (N == 10) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
    } else if constexpr (N == 11) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
    } else if constexpr (N == 12) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11);
    } else if constexpr (N == 13) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12);
    } else if constexpr (N == 14) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13);
    } else if constexpr (N == 15) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = r;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
    } else {
        static_assert(N == 0, "a record of more members needs another case above");
        return std::tuple<>{};
    }
}

template <class R>
consteval bool table_names_every_member() {
    constexpr auto& fields = Schema<R>::fields;
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    R r{};
    auto bound = members<n>(r);
    return [&]<size_t... I>(std::index_sequence<I...>) {
        auto same = [&](const auto& field, const auto& member) {
            using Member = std::decay_t<decltype(r.*field.member)>;
            if constexpr (std::is_same_v<Member, std::decay_t<decltype(member)>>)
                return &(r.*field.member) == &member;
            else
                return false;
        };
        return (same(std::get<I>(fields), std::get<I>(bound)) && ...);
    }(std::make_index_sequence<n>{});
}

}  // namespace tolvane::schema_check
