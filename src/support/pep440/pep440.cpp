/*
 * Parses Python package version texts and version specifiers, and decides whether a version
 * satisfies a set of specifiers. parse_version strips Python-style white space, and parse_exact
 * lower-cases the ASCII text for VersionReader. The reader consumes an optional "v", epoch,
 * release, pre, post, dev and local parts in that order, and rejects any leftover. compare orders
 * parsed versions field by field, comparing digit strings by length and then by text.
 * parse_specifier_set validates each comma-separated item, and SpecifierSet::contains runs matches
 * on each one. For wildcard and "~=" forms, matches compares split texts rather than parsed
 * versions.
 */
#include "support/pep440/pep440.h"

#include <algorithm>
#include <cstdint>

namespace tolvane::pep440 {

namespace {

// White space as Python's str.isspace and its regular expressions see it.
bool is_py_space(uint32_t cp) {
    // 0x09 to 0x0d are tab, newline, vertical tab, form feed and carriage return; 0x1c to 0x1f are
    // the separator controls that str.isspace also counts.
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0d) || (cp >= 0x1c && cp <= 0x1f)) return true;
    if (cp < 0x80) return false;
    return cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Decodes the code point starting at s[i]; a malformed sequence counts as
// one byte that is not white space.
uint32_t decode(std::string_view s, size_t i, size_t& length) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The leading byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
    // is 4; a stray continuation byte or 0xf8 and above gives 0. For example, "\xc2\xa0" decodes
    // to (0x02 << 6) | 0x20 = 0xa0, the no-break space.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        length = 1;
        // 0xfffd is not white space, so strip and has_space stop at a malformed or truncated
        // sequence and keep it.
        return 0xfffd;
    }
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) {
            length = 1;
            return 0xfffd;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    length = n;
    return cp;
}

// The front is walked forward one code point at a time. The back cannot be decoded backwards, so
// each step backs up to a possible start byte and decodes forward from it. For example, "1.0"
// followed by the three bytes of U+3000 backs up from 5 to 3, decodes a length of 3, and since 3 +
// 3 == 6 and U+3000 is white space, end becomes 3.
std::string_view strip(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t n = 0;
        if (!is_py_space(decode(s, begin, n))) break;
        begin += n;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
        size_t n = 0;
        uint32_t cp = decode(s, start, n);
        // The sequence must end exactly at end; otherwise the bytes are malformed and stay in the
        // result.
        if (start + n != end || !is_py_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Looks anywhere in the text, not just at its ends; parse_specifier uses it to reject "==="
// versions with inner white space.
bool has_space(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        if (is_py_space(decode(s, i, n))) return true;
        i += n;
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only lower-case letters count, since the reader sees text that lower_ascii has already lowered.
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }
bool is_sep(char c) { return c == '.' || c == '_' || c == '-'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Keeps at least one digit: "007" gives "7", "000" gives "0", and "" stays "".
std::string strip_zeros(std::string_view digits) {
    size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    return std::string(digits.substr(i));
}

// Precondition: neither string has leading zeros, so the longer one is the larger number, and
// digit strings of equal length order the same as text. For example, "10" against "9" returns 1 on
// length alone.
int compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The empty string is not all digits, so an empty local segment never counts as numeric.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Reads a version from lower-cased text with no surrounding white space.
class VersionReader {
public:
    // Only a view is kept; parse_exact's lower-cased string must outlive read.
    explicit VersionReader(std::string_view s) : s_(s) {}

    // Each optional part is tried once, in grammar order, so a text with parts out of order fails.
    // For example, "1.0dev1a1" reads dev 1, then stops at "a", and fails the final check.
    std::optional<Version> read() {
        Version v;
        if (at('v')) ++i_;
        std::string_view first = digits();
        if (first.empty()) return std::nullopt;
        // A "!" after the first digit run makes that run the epoch; "1!" with no release after it
        // fails.
        if (at('!')) {
            ++i_;
            v.epoch = strip_zeros(first);
            first = digits();
            if (first.empty()) return std::nullopt;
        }
        v.release.push_back(strip_zeros(first));
        // A dot is taken only when a digit follows, so "1.post2" leaves ".post2" for read_post,
        // and "1." leaves a dot that fails the end check.
        while (at('.') && i_ + 1 < s_.size() && is_digit(s_[i_ + 1])) {
            ++i_;
            v.release.push_back(strip_zeros(digits()));
        }
        read_pre(v);
        read_post(v);
        read_dev(v);
        if (at('+')) {
            ++i_;
            std::string_view seg = alnums();
            if (seg.empty()) return std::nullopt;
            v.local.push_back(local_segment(seg));
            // Any of ".", "_" and "-" separates local segments, but only before an alphanumeric,
            // so "1+abc." fails on its trailing dot.
            while (i_ + 1 < s_.size() && is_sep(s_[i_]) && is_alnum(s_[i_ + 1])) {
                ++i_;
                v.local.push_back(local_segment(alnums()));
            }
        }
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // substr clamps at the end, so a word running past the text simply fails to match; callers
    // never pass a position beyond the text.
    bool at_word(size_t pos, std::string_view word) const { return s_.substr(pos, word.size()) == word; }

    std::string_view digits() {
        size_t start = i_;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    std::string_view alnums() {
        size_t start = i_;
        while (i_ < s_.size() && is_alnum(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    static std::string local_segment(std::string_view seg) {
        return all_digits(seg) ? strip_zeros(seg) : std::string(seg);
    }

    // The first spelling that matches, in the order the grammar lists them.
    size_t match_word(size_t pos, std::initializer_list<std::string_view> words, std::string_view& found) const {
        // Longer spellings come before their own prefixes ("alpha" before "a", "preview" before
        // "pre"). Otherwise "alpha1" would match "a" and leave "lpha1" unread, failing the parse.
        for (std::string_view w : words) {
            if (at_word(pos, w)) {
                found = w;
                return w.size();
            }
        }
        return 0;
    }

    void read_pre(Version& v) {
        // i_ moves only on a match, so an unmatched separator stays for read_post or read_dev.
        size_t p = i_;
        if (p < s_.size() && is_sep(s_[p])) ++p;
        std::string_view word;
        size_t n = match_word(p, {"alpha", "a", "beta", "b", "preview", "pre", "c", "rc"}, word);
        if (n == 0) return;
        i_ = p + n;
        if (at('.') || at('_') || at('-')) ++i_;
        // "c", "pre", "preview" and "rc" all normalise to "rc"; a missing number means 0, so
        // "1.0-beta" gives b0.
        v.pre_letter = word == "alpha" || word == "a" ? "a" : word == "beta" || word == "b" ? "b" : "rc";
        std::string_view number = digits();
        v.pre_number = number.empty() ? "0" : strip_zeros(number);
    }

    void read_post(Version& v) {
        // The implicit post-release form: "1.0-1" gives post 1, but only when a digit directly
        // follows the "-".
        if (at('-') && i_ + 1 < s_.size() && is_digit(s_[i_ + 1])) {
            ++i_;
            v.post = strip_zeros(digits());
            return;
        }
        size_t p = i_;
        if (p < s_.size() && is_sep(s_[p])) ++p;
        std::string_view word;
        // "rev" is listed before "r" so that it is consumed whole.
        size_t n = match_word(p, {"post", "rev", "r"}, word);
        if (n == 0) return;
        i_ = p + n;
        if (at('.') || at('_') || at('-')) ++i_;
        std::string_view number = digits();
        v.post = number.empty() ? "0" : strip_zeros(number);
    }

    // A bare "dev" means dev 0, so "1.0dev" normalises to "1.0.dev0".
    void read_dev(Version& v) {
        size_t p = i_;
        if (p < s_.size() && is_sep(s_[p])) ++p;
        if (!at_word(p, "dev")) return;
        i_ = p + 3;
        if (at('.') || at('_') || at('-')) ++i_;
        std::string_view number = digits();
        v.dev = number.empty() ? "0" : strip_zeros(number);
    }

    std::string_view s_;
    size_t i_ = 0;
};

// A version text with no surrounding white space; ASCII only.
std::optional<Version> parse_exact(std::string_view text) {
    // Non-ASCII bytes are rejected before lowering, since lower maps only ASCII letters.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    std::string low = lower_ascii(text);
    return VersionReader(low).read();
}

int compare_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Trailing zero components are ignored, so "1.0.0" equals "1" and "1" sorts before "1.0.1".
    // After trimming, equal leading components leave the shorter release first.
    auto trimmed = [](const std::vector<std::string>& r) {
        size_t n = r.size();
        while (n > 0 && r[n - 1] == "0") --n;
        return n;
    };
    size_t na = trimmed(a), nb = trimmed(b);
    for (size_t i = 0; i < std::min(na, nb); ++i) {
        if (int c = compare_numbers(a[i], b[i])) return c;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

int pre_rank(const Version& v) {
    // A dev release with no pre or post tag ranks -1, below every pre-release. Finals and
    // post-releases rank 3, so 1.0.dev1 < 1.0a1 < 1.0rc1 < 1.0.
    if (v.pre_letter.empty()) return (!v.post && v.dev) ? -1 : 3;
    return v.pre_letter == "a" ? 0 : v.pre_letter == "b" ? 1 : 2;
}

int compare_local(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Numeric segments compare as numbers, words compare as text, and a word sorts before a
    // number; "+abc" against "+5" gives -1. When all shared segments tie, the shorter list comes
    // first.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na && nb) {
            if (int c = compare_numbers(a[i], b[i])) return c;
        } else if (na != nb) {
            return na ? 1 : -1;  // words sort before numbers
        } else if (int c = a[i].compare(b[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

// v is a copy, so the caller's local segments are untouched.
Version public_of(Version v) {
    v.local.clear();
    return v;
}

// Splits a version text at "!" and "." and between a number and a
// pre-release tag, as the wildcard comparison does on written texts.
std::vector<std::string> version_split(std::string_view v) {
    std::vector<std::string> out;
    // Text before the last "!" is the epoch, and "0" is written when there is none, so item 0 is
    // always the epoch. For example, "1!2.0rc1" splits to ["1", "2", "0", "rc1"].
    size_t bang = v.rfind('!');
    std::string_view epoch = bang == std::string_view::npos ? std::string_view() : v.substr(0, bang);
    std::string_view rest = bang == std::string_view::npos ? v : v.substr(bang + 1);
    out.emplace_back(epoch.empty() ? "0" : std::string(epoch));
    size_t start = 0;
    while (true) {
        size_t dot = rest.find('.', start);
        std::string_view item = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A number directly followed by a, b, c or rc and a number.
        size_t d = 0;
        while (d < item.size() && is_digit(item[d])) ++d;
        bool split = false;
        if (d > 0 && d < item.size()) {
            std::string_view tag = item.substr(d);
            // tag is non-empty here, since d < item.size(), so tag[0] is in range.
            size_t letters = tag.substr(0, 2) == "rc" ? 2 : (tag[0] == 'a' || tag[0] == 'b' || tag[0] == 'c') ? 1 : 0;
            // The tag needs a number after its letters, so "0rc" stays one item.
            if (letters > 0 && tag.size() > letters && all_digits(tag.substr(letters))) split = true;
        }
        if (split) {
            out.emplace_back(item.substr(0, d));
            out.emplace_back(item.substr(d));
        } else {
            out.emplace_back(item);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Counts leading all-digit items, including the epoch item.
size_t numeric_prefix(const std::vector<std::string>& split) {
    size_t n = 0;
    while (n < split.size() && all_digits(split[n])) ++n;
    return n;
}

bool is_suffix(std::string_view seg) {
    // Matches by prefix, so "rc1", "post2" and "dev0" all count as suffixes.
    for (std::string_view p : {"dev", "a", "b", "rc", "post"}) {
        if (seg.substr(0, p.size()) == p) return true;
    }
    return false;
}

// The normalised form of a text that parses as a version, else the text.
std::string canonical_text(std::string_view text) {
    // Normalising makes "01.2" compare as "1.2" and drops a zero epoch such as "0!1.4".
    if (auto v = parse_version(text)) return to_string(*v);
    return std::string(text);
}

// "==" with a trailing ".*": the version's leading components, padded with
// zeros, equal the prefix. Compared on texts, as written prefixes may not be
// versions at all (a "~=" with a leading "v" builds such a prefix).
bool prefix_equal(const Version& prospective, std::string_view prefix) {
    // For example, the prefix "1.2" splits to ["0", "1", "2"], with 3 numeric items. 1.2.3 splits
    // to ["0", "1", "2", "3"], truncates to three items and matches. 1.2rc1 matches the same way
    // after dropping "rc1".
    std::vector<std::string> spec = version_split(canonical_text(prefix));
    size_t spec_numeric = numeric_prefix(spec);
    std::vector<std::string> mine = version_split(to_string(public_of(prospective)));
    size_t numeric = numeric_prefix(mine);
    // Zeros go after the numeric items and before any tag, so against the prefix "1.0", 1rc1
    // becomes ["0", "1", "0", "rc1"] and matches once truncated.
    if (numeric < spec_numeric) mine.insert(mine.begin() + static_cast<long>(numeric), spec_numeric - numeric, "0");
    if (mine.size() > spec.size()) mine.resize(spec.size());
    return mine == spec;
}

bool equal_to(const Version& prospective, std::string_view spec) {
    // Without ".*", a local label on the prospective version is ignored unless the specifier has
    // one: "==1.0" admits 1.0+abc, but "==1.0+abc" needs that label.
    if (spec.size() >= 2 && spec.substr(spec.size() - 2) == ".*") return prefix_equal(prospective, spec.substr(0, spec.size() - 2));
    std::optional<Version> s = parse_version(spec);
    if (!s) return false;
    Version p = s->local.empty() ? public_of(prospective) : prospective;
    return compare(p, *s) == 0;
}

bool compatible(const Version& prospective, std::string_view spec) {
    // "~=V" means ">=V" together with "==P.*", where P is V's release without its last component
    // and tags. "~=1.4.5" splits to ["0", "1", "4", "5"], so keep is 4, then 3, and the prefix is
    // "0!1.4". "~=2.2.post3" stops at "post3" and gives "0!2".
    std::vector<std::string> split = version_split(spec);
    size_t keep = 0;
    while (keep < split.size() && !is_suffix(split[keep])) ++keep;
    if (keep > 0) --keep;
    std::string prefix = split[0] + "!";
    for (size_t i = 1; i < keep; ++i) {
        if (i > 1) prefix += '.';
        prefix += split[i];
    }
    std::optional<Version> s = parse_version(spec);
    // The local label is dropped so that it cannot lift a version over V.
    if (!s || compare(public_of(prospective), *s) < 0) return false;
    return prefix_equal(prospective, prefix);
}

bool matches(const Specifier& spec, const Version& p) {
    const std::string& op = spec.op;
    // Compares the normalised text of p with the specifier as written, ignoring ASCII case only,
    // so "===1.0" does not match 1.0.0.
    if (op == "===") return lower_ascii(to_string(p)) == lower_ascii(spec.version);
    if (op == "==") return equal_to(p, spec.version);
    if (op == "!=") return !equal_to(p, spec.version);
    if (op == "~=") return compatible(p, spec.version);
    std::optional<Version> s = parse_version(spec.version);
    if (!s) return false;
    // The "<=" and ">=" operators ignore p's local label.
    if (op == "<=") return compare(public_of(p), *s) <= 0;
    if (op == ">=") return compare(public_of(p), *s) >= 0;
    if (op == "<") {
        if (compare(p, *s) >= 0) return false;
        // "<V" leaves out the pre-releases of V unless V is one.
        if (!s->is_prerelease() && p.is_prerelease()) {
            // "<2.0" rejects 2.0rc1: it is below 2.0 but not below 2.0.dev0. It admits 1.9rc1,
            // which is below 2.0.dev0.
            Version earliest = *s;
            // Dev 0 with no local label gives the lowest version with V's release and tags, below
            // all of V's pre-releases.
            earliest.dev = std::string(1, '0');  // spelled out to avoid a false GCC 12 warning
            earliest.local.clear();
            if (compare(p, earliest) >= 0) return false;
        }
        return true;
    }
    if (op == ">") {
        if (compare(p, *s) <= 0) return false;
        // ">V" leaves out the post-releases and local versions of V.
        if (!s->is_postrelease() && p.is_postrelease()) {
            // ">1.0" rejects 1.0.post1, whose base 1.0 equals V, but admits 1.1.post1.
            Version base = p;
            base.post.reset();
            base.dev.reset();
            base.local.clear();
            if (compare(base, *s) == 0) return false;
        }
        // 1.0+abc sorts after 1.0, since a local label sorts last, so only its public part can
        // exclude it from ">1.0".
        if (!p.local.empty() && compare(public_of(p), *s) == 0) return false;
        return true;
    }
    // parse_specifier yields no other operator, so this is reached only with a hand-built
    // Specifier.
    return false;
}

std::optional<Specifier> parse_specifier(std::string_view text) {
    std::string_view s = strip(text);
    Specifier spec;
    // "===" is tested before "==", and the two-character operators before "<" and ">". Otherwise
    // "<=1.0" would be read as "<" with the version "=1.0".
    if (s.substr(0, 3) == "===") {
        spec.op = "===";
    } else if (s.size() >= 2 && (s.substr(0, 2) == "~=" || s.substr(0, 2) == "==" || s.substr(0, 2) == "!=" ||
                                 s.substr(0, 2) == "<=" || s.substr(0, 2) == ">=")) {
        spec.op = std::string(s.substr(0, 2));
    } else if (!s.empty() && (s[0] == '<' || s[0] == '>')) {
        spec.op = std::string(s.substr(0, 1));
    } else {
        return std::nullopt;
    }
    // The version part is stripped again, since white space may follow the operator.
    std::string_view version = strip(s.substr(spec.op.size()));
    spec.version = std::string(version);
    if (spec.op == "===") {
        // Anything but white space, ";" and ")".
        if (has_space(version) || version.find_first_of(";)") != std::string_view::npos) return std::nullopt;
        return spec;
    }
    bool equality = spec.op == "==" || spec.op == "!=";
    // Only "==" and "!=" allow ".*", and its prefix must be a plain release (epoch and leading "v"
    // allowed): "==1.0.*" passes, but "==1.0a1.*" is rejected.
    if (equality && version.size() >= 2 && version.substr(version.size() - 2) == ".*") {
        std::optional<Version> prefix = parse_exact(version.substr(0, version.size() - 2));
        if (!prefix || !prefix->pre_letter.empty() || prefix->post || prefix->dev || !prefix->local.empty()) {
            return std::nullopt;
        }
        return spec;
    }
    std::optional<Version> v = parse_exact(version);
    if (!v) return std::nullopt;
    // Local labels are allowed only for equality, and "~=" needs two release components, so "~=1"
    // is rejected.
    if (!equality && !v->local.empty()) return std::nullopt;
    if (spec.op == "~=" && v->release.size() < 2) return std::nullopt;
    return spec;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) { return parse_exact(strip(text)); }

std::string to_string(const Version& v) {
    std::string out;
    // The epoch is omitted when "0"; the pre tag is written with no separator, and post and dev
    // with a dot.
    if (v.epoch != "0") out += v.epoch + "!";
    for (size_t i = 0; i < v.release.size(); ++i) {
        if (i) out += '.';
        out += v.release[i];
    }
    if (!v.pre_letter.empty()) out += v.pre_letter + v.pre_number;
    if (v.post) out += ".post" + *v.post;
    if (v.dev) out += ".dev" + *v.dev;
    for (size_t i = 0; i < v.local.size(); ++i) {
        out += i ? "." : "+";
        out += v.local[i];
    }
    return out;
}

int compare(const Version& a, const Version& b) {
    // The order is epoch, release, pre rank, pre number, post, dev, then local.
    if (int c = compare_numbers(a.epoch, b.epoch)) return c;
    if (int c = compare_release(a.release, b.release)) return c;
    // Ranks differ by up to 4, so sign reduces the difference to -1, 0 or 1.
    if (int c = pre_rank(a) - pre_rank(b)) return sign(c);
    if (!a.pre_letter.empty()) {
        // Equal ranks with a pre letter mean both versions have the same letter, so only the
        // numbers remain to compare.
        if (int c = compare_numbers(a.pre_number, b.pre_number)) return c;
    }
    if (a.post.has_value() != b.post.has_value()) return a.post ? 1 : -1;
    if (a.post) {
        if (int c = compare_numbers(*a.post, *b.post)) return c;
    }
    // A dev part sorts before its absence: 1.0.post1.dev1 < 1.0.post1.
    if (a.dev.has_value() != b.dev.has_value()) return a.dev ? -1 : 1;
    if (a.dev) {
        if (int c = compare_numbers(*a.dev, *b.dev)) return c;
    }
    if (a.local.empty() != b.local.empty()) return a.local.empty() ? -1 : 1;
    return compare_local(a.local, b.local);
}

bool SpecifierSet::contains(const Version& version) const {
    // An empty set admits every version, since all_of is true on an empty range.
    return std::all_of(specifiers.begin(), specifiers.end(),
                       [&](const Specifier& s) { return matches(s, version); });
}

std::optional<SpecifierSet> parse_specifier_set(std::string_view text) {
    SpecifierSet set;
    size_t start = 0;
    // The test allows start == size, so the item after a trailing comma is read; it is empty and
    // skipped, so ">=1," parses.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!strip(item).empty()) {
            std::optional<Specifier> spec = parse_specifier(item);
            if (!spec) return std::nullopt;
            set.specifiers.push_back(std::move(*spec));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return set;
}

}  // namespace tolvane::pep440
