/*
 * Decides whether a Go source file builds under a default toolchain on at least one platform, from
 * its build constraints and its file-name suffix. read_header finds the `//go:build` line, or
 * failing that the `// +build` lines; ExprParser or add_plus_build turns them into one postfix
 * Expr over distinct tags, and the name's GOOS/GOARCH suffix is ANDed in. platforms picks a few
 * representative OS, architecture and cgo combinations, holds gives each tag's truth on one, and
 * evaluate runs the postfix program. The caller's Work is charged per platform tried; running out,
 * like an over-long expression, counts as building.
 */
#include "ecosystems/go/constraint.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "support/text/white_space.h"

namespace tolvane::go {
namespace {

struct Os {
    std::string_view name;
    bool is_unix;
    std::string_view implies;  // android builds what linux builds, ios darwin's, illumos solaris'
};

// The ports a toolchain builds for.
constexpr std::array<Os, 15> kPorts{{{"aix", true, ""},
                                     {"android", true, "linux"},
                                     {"darwin", true, ""},
                                     {"dragonfly", true, ""},
                                     {"freebsd", true, ""},
                                     {"illumos", true, "solaris"},
                                     {"ios", true, "darwin"},
                                     {"js", false, ""},
                                     {"linux", true, ""},
                                     {"netbsd", true, ""},
                                     {"openbsd", true, ""},
                                     {"plan9", false, ""},
                                     {"solaris", true, ""},
                                     {"wasip1", false, ""},
                                     {"windows", false, ""}}};
// platforms tries only these and kPorts; the reserved names below are recognised in file names but
// hold nowhere, so a file suffixed with one of them never builds.
constexpr std::array<std::string_view, 14> kArches{"386",      "amd64",  "arm",   "arm64", "loong64",
                                                   "mips",     "mips64", "mips64le", "mipsle", "ppc64",
                                                   "ppc64le",  "riscv64", "s390x", "wasm"};
// Names a file name suffix constrains to although no toolchain builds them.
constexpr std::array<std::string_view, 3> kReservedOs{"hurd", "nacl", "zos"};
constexpr std::array<std::string_view, 10> kReservedArches{"amd64p32", "armbe", "arm64be", "mips64p32", "mips64p32le",
                                                           "ppc",      "riscv", "s390",    "sparc",     "sparc64"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
bool known_os(std::string_view name) {
    return listed(kReservedOs, name) ||
           std::any_of(kPorts.begin(), kPorts.end(), [&](const Os& os) { return os.name == name; });
}
bool known_arch(std::string_view name) { return listed(kArches, name) || listed(kReservedArches, name); }

// Release tags hold on every platform: "go1.21" qualifies, while "go1.", "go1.0", "go1.05" and
// "go1.21.3" do not, the last because a dot is not a digit.
bool is_release_tag(std::string_view tag) {
    if (!tag.starts_with("go1.") || tag.size() == 4 || tag[4] == '0') return false;
    return std::all_of(tag.begin() + 4, tag.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_tag_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool is_tag(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tag_char); }

// A constraint in postfix order over its distinct tags.
enum class Op : uint8_t { Tag, Not, And, Or };
struct Node {
    Op op;
    uint16_t tag = 0;
};
// Each tag is stored once and referred to by index, so evaluate needs one truth value per distinct
// tag per platform.
struct Expr {
    std::vector<Node> rpn;
    std::vector<std::string_view> tags;

    void tag(std::string_view name) {
        auto it = std::find(tags.begin(), tags.end(), name);
        if (it == tags.end()) it = tags.insert(tags.end(), name);
        rpn.push_back({Op::Tag, static_cast<uint16_t>(it - tags.begin())});
    }
    void op(Op o) { rpn.push_back({o}); }
};

// `//go:build` expressions: ||, &&, ! and parentheses over tags.
class ExprParser {
public:
    ExprParser(std::string_view text, Expr& out) : s_(text), out_(out) {}

    bool parse() {
        next();
        if (!parse_or() || !tok_.empty()) return false;
        // A token left over, such as the ")" of "a)", refuses the whole line.
        return out_.rpn.size() <= kMaxConstraintTerms * 2;
    }

private:
    static constexpr int kMaxDepth = 64;

    // Tokens are the empty view at the end, "&&", "||", a run of tag characters, or any other
    // single character, so a lone "&" or "|" becomes a token that no rule accepts.
    void next() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
        size_t start = pos_;
        if (pos_ >= s_.size()) {
            tok_ = {};
        } else if (s_.substr(pos_, 2) == "&&" || s_.substr(pos_, 2) == "||") {
            pos_ += 2;
        } else if (is_tag_char(s_[pos_])) {
            while (pos_ < s_.size() && is_tag_char(s_[pos_])) ++pos_;
        } else {
            ++pos_;  // "(", ")", "!" or a stray character the grammar refuses
        }
        tok_ = s_.substr(start, pos_ - start);
    }

    // "!" binds tighter than "&&", which binds tighter than "||": "a || b && !c" becomes a b c Not
    // And Or.
    bool parse_or() {
        if (!parse_and()) return false;
        while (tok_ == "||") {
            next();
            if (!parse_and()) return false;
            out_.op(Op::Or);
        }
        return true;
    }
    bool parse_and() {
        if (!parse_not()) return false;
        while (tok_ == "&&") {
            next();
            if (!parse_not()) return false;
            out_.op(Op::And);
        }
        return true;
    }
    bool parse_not() {
        // A negation applies to one atom, so "!(!a)" is accepted where "!!a" is not.
        if (tok_ != "!") return parse_atom();
        next();
        if (tok_ == "!") return false;  // the go command refuses a double negation
        if (!parse_atom()) return false;
        out_.op(Op::Not);
        return true;
    }
    bool parse_atom() {
        // Checked before each atom so an over-long expression stops early; builds_by_default tells
        // this failure apart by the size of the program left behind.
        if (out_.rpn.size() > kMaxConstraintTerms * 2) return false;
        if (tok_ == "(") {
            // Nesting deeper than kMaxDepth parentheses is refused, bounding the recursion.
            if (++depth_ > kMaxDepth) return false;
            next();
            if (!parse_or() || tok_ != ")") return false;
            --depth_;
            next();
            return true;
        }
        // Anything else here, such as ")" or a stray "&", fails the parse.
        if (!is_tag(tok_)) return false;
        out_.tag(tok_);
        next();
        return true;
    }

    std::string_view s_;
    Expr& out_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::string_view tok_;
};

// One `// +build` line: space-separated options, any of which may hold, each
// a comma-separated list of (possibly negated) tags that must all hold.
// Nothing for a line the go command would not read.
bool add_plus_build(std::string_view line, Expr& out) {
    // Built on a copy, so a refused line leaves `out` unchanged; builds_by_default ignores the
    // result, which simply drops that line.
    Expr e = out;
    size_t options = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find_first_of(" \t", pos);
        std::string_view option = line.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? line.size() : end;
        size_t terms = 0;
        for (size_t start = 0;;) {
            size_t comma = option.find(',', start);
            std::string_view term = option.substr(start, comma == std::string_view::npos ? comma : comma - start);
            bool negated = term.starts_with('!');
            if (negated) term.remove_prefix(1);
            // An empty term, as in "a,,b" or after a trailing comma, fails is_tag and refuses the
            // line.
            if (!is_tag(term)) return false;
            e.tag(term);
            if (negated) e.op(Op::Not);
            // Terms after the first are ANDed as they come, and options after the first ORed:
            // "linux,!cgo darwin" gives linux cgo Not And darwin Or.
            if (terms++ > 0) e.op(Op::And);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (options++ > 0) e.op(Op::Or);
        if (e.rpn.size() > kMaxConstraintTerms * 2) return false;
    }
    if (options == 0) e.tag("ignore");  // a bare "// +build" holds nowhere
    // Each later line is ANDed with those before it, so every `// +build` line must hold.
    if (!out.rpn.empty()) e.op(Op::And);
    out = std::move(e);
    return true;
}

bool is_go_build_line(std::string_view line) {
    if (!line.starts_with("//go:build")) return false;
    std::string_view rest = line.substr(10);
    // The directive needs a space, a tab or nothing after it: "//go:buildx" is an ordinary
    // comment.
    return rest.empty() || rest[0] == ' ' || rest[0] == '\t';
}

// The expression of a `// +build` line, or nothing for another comment.
std::optional<std::string_view> plus_build_text(std::string_view line) {
    if (!line.starts_with("//")) return std::nullopt;
    // Spaces after the slashes are optional, so "//+build linux" and "//   +build linux" both
    // yield "linux", while "+buildx" does not count.
    std::string_view rest = text::trim(line.substr(2));
    if (!rest.starts_with("+build")) return std::nullopt;
    rest.remove_prefix(6);
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
    return text::trim(rest);
}

struct Header {
    std::optional<std::string_view> go_build;
    bool several_go_build = false;
    std::vector<std::string_view> plus_build;
};

// The file's leading comments, as the go command reads them: `//go:build`
// anywhere before the first code; `// +build` only above the last blank line
// before it.
Header read_header(std::string_view source) {
    Header h;
    size_t end = 0;  // just past the last blank line before the code
    bool ended = false;
    bool in_block_comment = false;
    size_t pos = 0;
    while (pos < source.size()) {
        size_t nl = source.find('\n', pos);
        size_t next = nl == std::string_view::npos ? source.size() : nl + 1;
        std::string_view line = text::trim(source.substr(pos, next - pos - (nl == std::string_view::npos ? 0 : 1)));
        pos = next;
        // Blank lines count only until something other than a line comment appears; each moves the
        // end of the region where `// +build` lines are read.
        if (line.empty() && !ended) {
            end = pos;
            continue;
        }
        // A block comment or code closes that region, while the search for `//go:build` continues
        // through comments.
        if (!line.starts_with("//")) ended = true;
        // A `//go:build` inside a block comment is text; a second real one marks the file as
        // refused.
        if (!in_block_comment && is_go_build_line(line)) {
            if (h.go_build) h.several_go_build = true;
            h.go_build = line.substr(10);
        }
        bool code = false;
        while (!line.empty()) {
            if (in_block_comment) {
                size_t close = line.find("*/");
                if (close == std::string_view::npos) break;
                in_block_comment = false;
                line = text::trim(line.substr(close + 2));
            } else if (line.starts_with("//")) {
                break;
            } else if (line.starts_with("/*")) {
                in_block_comment = true;
                line = text::trim(line.substr(2));
            } else {
                code = true;
                break;
            }
        }
        if (code) break;
    }
    // `// +build` lines are read only without `//go:build`, and only above the last blank line
    // before code, so one with no blank line after it is ignored.
    if (!h.go_build) {
        std::string_view head = source.substr(0, end);
        size_t p = 0;
        while (p < head.size()) {
            size_t nl = head.find('\n', p);
            std::string_view line = text::trim(head.substr(p, nl == std::string_view::npos ? nl : nl - p));
            p = nl == std::string_view::npos ? head.size() : nl + 1;
            if (std::optional<std::string_view> expr = plus_build_text(line)) h.plus_build.push_back(*expr);
        }
    }
    return h;
}

// The OS and architecture a file name's suffix asks for: name_GOOS,
// name_GOARCH or name_GOOS_GOARCH, before `_test` and the extension.
std::vector<std::string_view> file_name_tags(std::string_view name) {
    // Cut at the first dot, and the element before the first underscore is the name proper:
    // "linux.go" has no tags, "net_linux_amd64.go" gives linux and amd64, "x_windows_test.go"
    // gives windows.
    name = name.substr(0, name.find('.'));
    size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return {};
    std::vector<std::string_view> parts;
    for (size_t start = underscore + 1;;) {
        size_t next = name.find('_', start);
        parts.push_back(name.substr(start, next == std::string_view::npos ? next : next - start));
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
    if (parts.back() == "test") parts.pop_back();
    size_t n = parts.size();
    // A pair needs an OS followed by an architecture; otherwise only the last element counts, so
    // "a_amd64_linux.go" asks for linux alone.
    if (n >= 2 && known_os(parts[n - 2]) && known_arch(parts[n - 1])) return {parts[n - 2], parts[n - 1]};
    if (n >= 1 && (known_os(parts[n - 1]) || known_arch(parts[n - 1]))) return {parts[n - 1]};
    return {};
}

struct Platform {
    const Os* os;
    std::string_view arch;
    bool cgo;
};

bool holds(std::string_view tag, const Platform& p) {
    // True on a platform: its OS, the OS it implies, unix on a unix OS, its architecture, gc, cgo
    // when enabled, and any release tag; any other tag, such as "ignore" or a custom one, is
    // false.
    return tag == p.os->name || (!p.os->implies.empty() && tag == p.os->implies) || (tag == "unix" && p.os->is_unix) ||
           tag == p.arch || tag == "gc" || (tag == "cgo" && p.cgo) || is_release_tag(tag);
}

bool evaluate(const Expr& e, const std::vector<bool>& truth, std::vector<bool>& stack) {
    stack.clear();
    for (const Node& n : e.rpn) {
        if (n.op == Op::Tag) {
            // The parser, add_plus_build and the suffix tags only build programs where Not finds
            // one value on the stack and And or Or finds two.
            stack.push_back(truth[n.tag]);
        } else if (n.op == Op::Not) {
            stack.back() = !stack.back();
        } else {
            bool b = stack.back();
            stack.pop_back();
            stack.back() = n.op == Op::And ? (stack.back() && b) : (stack.back() || b);
        }
    }
    // An empty program, meaning no constraint, holds.
    return stack.empty() || stack.back();
}

// The platforms worth trying: each one a tag names, and one of each kind
// the tags leave unnamed (a unix OS, another OS, an architecture).
std::vector<Platform> platforms(const std::vector<std::string_view>& tags) {
    auto named = [&](std::string_view t) { return !t.empty() && std::find(tags.begin(), tags.end(), t) != tags.end(); };
    std::vector<const Os*> oses;
    bool other_unix = false, other = false;
    for (const Os& os : kPorts) {
        // Unnamed OSes of one kind evaluate alike, so one unix and one non-unix OS stand for the
        // rest. With tags {linux, arm64} the OSes are aix, android (implying linux), js and linux,
        // and the arches 386 and arm64: eight platforms.
        if (named(os.name) || named(os.implies) || (os.is_unix && named("unix"))) {
            oses.push_back(&os);
        } else if (os.is_unix ? !std::exchange(other_unix, true) : !std::exchange(other, true)) {
            oses.push_back(&os);
        }
    }
    std::vector<std::string_view> arches;
    bool other_arch = false;
    for (std::string_view arch : kArches)
        if (named(arch) || !std::exchange(other_arch, true)) arches.push_back(arch);
    std::vector<Platform> out;
    for (const Os* os : oses)
        for (std::string_view arch : arches) {
            out.push_back({os, arch, false});
            // cgo doubles the platforms only when a tag names it; otherwise it stays off.
            if (named("cgo")) out.push_back({os, arch, true});
        }
    return out;
}

}  // namespace

bool builds_by_default(std::string_view file_name, std::string_view source, Work& work) {
    Expr e;
    Header h = read_header(source);
    if (h.several_go_build) return false;  // the go command refuses the file
    if (h.go_build) {
        if (!ExprParser(*h.go_build, e).parse()) {
            // Too long to try on every platform: leave it to the build.
            if (e.rpn.size() > kMaxConstraintTerms * 2) return true;
            // Any other parse failure counts as not building.
            return false;
        }
    } else {
        for (std::string_view line : h.plus_build) add_plus_build(line, e);
    }
    std::vector<std::string_view> suffix = file_name_tags(file_name);
    // No constraint at all: the file builds everywhere.
    if (e.rpn.empty() && suffix.empty()) return true;
    // The suffix's tags join the expression's, each one required.
    for (std::string_view tag : suffix) {
        // The first suffix tag starts the program when nothing came before, and later ones are
        // ANDed: net_linux_amd64.go with `//go:build cgo` gives cgo linux And amd64 And.
        bool first = e.rpn.empty();
        e.tag(tag);
        if (!first) e.op(Op::And);
    }
    // `truth` and `stack` are reused across platforms to avoid reallocating.
    std::vector<bool> truth(e.tags.size()), stack;
    for (const Platform& p : platforms(e.tags)) {
        // Each platform costs the program size plus the tag count; when Work refuses the charge,
        // the file is taken as building.
        if (!work.charge(e.rpn.size() + e.tags.size())) return true;
        for (size_t i = 0; i < e.tags.size(); ++i) truth[i] = holds(e.tags[i], p);
        // A single platform where the constraint holds is enough.
        if (evaluate(e, truth, stack)) return true;
    }
    return false;
}

}  // namespace tolvane::go
