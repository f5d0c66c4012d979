// Placeholder matcher: literal characters, "?", "*" and "**" components,
// matched by dynamic programming (no backtracking). Classes, escapes and
// braces are not supported yet.
#include "support/glob/glob.h"

#include <vector>

namespace tolvane::glob {

struct Glob::Impl {
    std::string pattern;
    Options options;
};

namespace {

char fold(char c, bool ci) { return (ci && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool match_dp(std::string_view p, std::string_view s, const Options& o) {
    // dp[j] = pattern prefix i matches text prefix j
    std::vector<char> dp(s.size() + 1, 0), next(s.size() + 1, 0);
    dp[0] = 1;
    size_t i = 0;
    while (i < p.size()) {
        std::fill(next.begin(), next.end(), 0);
        bool globstar = o.literal_separator && p.compare(i, 3, "**/") == 0 && (i == 0 || p[i - 1] == '/');
        if (globstar) {
            // "**/" matches zero or more whole directories
            for (size_t j = 0; j <= s.size(); ++j) {
                if (!dp[j]) continue;
                next[j] = 1;
                for (size_t k = j; k < s.size(); ++k)
                    if (s[k] == '/') next[k + 1] = 1;
            }
            i += 3;
        } else if (p[i] == '*') {
            bool star2 = i + 1 < p.size() && p[i + 1] == '*';
            size_t width = star2 ? 2 : 1;
            bool cross = !o.literal_separator || (star2 && (i == 0 || p[i - 1] == '/') && i + 2 == p.size());
            for (size_t j = 0; j <= s.size(); ++j) {
                if (!dp[j]) continue;
                next[j] = 1;
                for (size_t k = j; k < s.size() && (cross || s[k] != '/'); ++k) next[k + 1] = 1;
            }
            i += width;
        } else {
            char pc = p[i];
            for (size_t j = 0; j < s.size(); ++j) {
                if (!dp[j]) continue;
                bool ok = pc == '?' ? (!o.literal_separator || s[j] != '/')
                                    : fold(pc, o.case_insensitive) == fold(s[j], o.case_insensitive);
                if (ok) next[j + 1] = 1;
            }
            i += 1;
        }
        dp.swap(next);
    }
    return dp[s.size()];
}

}  // namespace

std::variant<Glob, std::string> Glob::compile(std::string_view pattern, const Options& options) {
    return Glob(std::make_unique<Impl>(Impl{std::string(pattern), options}));
}

bool Glob::matches(std::string_view path) const { return match_dp(impl_->pattern, path, impl_->options); }
const std::string& Glob::pattern() const { return impl_->pattern; }

Glob::Glob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Glob::Glob(const Glob& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Glob& Glob::operator=(const Glob& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

}  // namespace tolvane::glob
