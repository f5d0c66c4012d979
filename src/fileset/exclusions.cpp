/*
 * Tells, by directory name, what leaves a directory out of a scan. A table is built once, on first
 * use, from the fixed version-control entries and every registered ecosystem's exclusions, keyed
 * by exact name or by trailing suffix; dir_exclusion consults it.
 */
#include "fileset/exclusions.h"

#include <map>

#include "ecosystems/ecosystem.h"
#include "support/text/utf8.h"

namespace tolvane {

namespace {

struct Table {
    std::map<std::string_view, DirExclusion, std::less<>> exact;
    std::vector<std::pair<std::string_view, DirExclusion>> suffixes;  // "*.egg-info" as ".egg-info"
};

// A rule naming no marker files makes the name always excluded. Markers from several rules for one
// name accumulate.
void add(DirExclusion& to, const eco::Exclusion& x) {
    if (x.inside.empty() && x.beside.empty()) to.always = true;
    to.inside.insert(to.inside.end(), x.inside.begin(), x.inside.end());
    to.beside.insert(to.beside.end(), x.beside.begin(), x.beside.end());
}

const Table& table() {
    static const Table t = [] {
        Table out;
        out.exact[".git"].always = true;
        out.exact[".hg"].always = true;
        for (const eco::Ecosystem* e : eco::registry())
            for (const eco::Exclusion& x : e->exclusions) {
                if (x.name.starts_with("*")) {
                    out.suffixes.emplace_back(x.name.substr(1), DirExclusion{});
                    add(out.suffixes.back().second, x);
                } else {
                    add(out.exact[x.name], x);
                }
            }
        return out;
    }();
    return t;
}

}  // namespace

const DirExclusion* dir_exclusion(std::string_view name) {
    const Table& t = table();
    // An exact entry wins over every suffix. Suffixes are tried in registry order and the first
    // that ends the name is returned, and only for names that are valid UTF-8.
    if (auto it = t.exact.find(name); it != t.exact.end()) return &it->second;
    for (const auto& [suffix, x] : t.suffixes)
        if (name.size() >= suffix.size() && name.ends_with(suffix) && is_valid_utf8(name)) return &x;
    return nullptr;
}

}  // namespace tolvane
