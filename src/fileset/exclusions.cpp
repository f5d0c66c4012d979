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
    if (auto it = t.exact.find(name); it != t.exact.end()) return &it->second;
    for (const auto& [suffix, x] : t.suffixes)
        if (name.size() >= suffix.size() && name.ends_with(suffix) && is_valid_utf8(name)) return &x;
    return nullptr;
}

namespace {

// The UTF-8 length of an HFS+-ignorable code point at the start of `s`, or 0:
// U+200C..U+200F, U+202A..U+202E, U+206A..U+206F, U+FEFF.
size_t ignorable_length(std::string_view s) {
    if (s.size() < 3) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
    if (b(0) != 0xE2) return 0;
    if (b(1) == 0x80 && ((b(2) >= 0x8C && b(2) <= 0x8F) || (b(2) >= 0xAA && b(2) <= 0xAE))) return 3;
    if (b(1) == 0x81 && b(2) >= 0xAA && b(2) <= 0xAF) return 3;
    return 0;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_git_dir_alias(std::string_view name) {
    // Most names are ruled out by their first byte.
    if (name.empty() || !(name[0] == '.' || name[0] == 'g' || name[0] == 'G' || ignorable_length(name))) return false;
    std::string folded;
    for (size_t i = 0; i < name.size();) {
        if (size_t n = ignorable_length(name.substr(i))) {
            i += n;
            continue;
        }
        folded.push_back(lower_ascii(name[i++]));
    }
    std::string_view f = folded;
    std::string_view rest;
    if (f.starts_with(".git")) {
        rest = f.substr(4);
    } else if (f.starts_with("git~1")) {
        rest = f.substr(5);
    } else {
        return false;
    }
    size_t end = rest.find(':');
    return rest.substr(0, end).find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace tolvane

