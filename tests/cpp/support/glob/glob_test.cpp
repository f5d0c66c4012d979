/*
 * Tests of the glob matcher in five parts: a table of pattern, path and option cases, the exact
 * compile error messages, patterns that would blow up a backtracking matcher, a random comparison
 * against a small memoised reference matcher, and copying. `must` turns a compile error into a
 * recorded test failure and keeps going, so one bad row does not hide the rest. The option helpers
 * each change one field of `Options`. The table rows show the defaults: case folding is on, braces
 * are off, and a leading dot needs no literal dot. The random test checks each pattern twice, once
 * compiled as written and once wrapped in a brace alternation that can never match its extra
 * branch, and both results must equal the reference.
 */
#include "support/glob/glob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tolvane::glob {
namespace {

// `compile` returns either a Glob or an error string. On an error this records a nonfatal failure
// and falls back to the empty pattern, which the table shows matches only the empty path, so the
// row fails its own expectation instead of ending the test.
Glob must(std::string_view pattern, const Options& o = {}) {
    auto r = Glob::compile(pattern, o);
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << "pattern " << pattern << ": " << *e;
        return std::get<Glob>(Glob::compile(""));
    }
    // Moves the Glob out of the variant rather than copying it.
    return std::get<Glob>(std::move(r));
}

// The defaults fold case ("abc" matches "ABC" with no options), so this is the way to ask for
// exact comparison.
Options exact() {
    Options o;
    o.case_insensitive = false;
    return o;
}
Options braces() {
    Options o;
    o.braces = true;
    return o;
}
Options dotted() {
    Options o;
    o.dot_needs_literal = true;
    return o;
}

// `options` has a default member initialiser, so three-field rows in the table take the default
// options.
struct Case {
    const char* pattern;
    const char* path;
    bool expected;
    Options options = Options{};
};

// In the last two rows only ASCII letters fold: the bytes at or above 0x80 are compared exactly,
// so "caf\xc3\xa9" still matches its upper-case ASCII form while the row whose final byte differs
// fails.
TEST(Glob, MatchTable) {
    const std::vector<Case> cases = {
        // literals and case
        {"abc", "abc", true},
        {"abc", "ABC", true},
        {"abc", "ABC", false, exact()},
        {"Apps/*", "apps/web", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"", "a", false},
        // "?" and "*" never cross "/"
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"*", "abc", true},
        {"*", "a/b", false},
        {"*.py", "main.py", true},
        {"*.py", "src/main.py", false},
        {"*.PY", "x.py", true},
        {"src/*.py", "src/main.py", true},
        {"src/*", "src/a/b.py", false},
        {"*/*", "a/b", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXb/c", false},
        // leading dots need no literal dot unless configured
        {"*", ".hidden", true},
        {"*", ".hidden", false, dotted()},
        {".*", ".hidden", true, dotted()},
        {"a/*", "a/.x", false, dotted()},
        {"?x", ".x", false, dotted()},
        {"a.*", "a.x", true, dotted()},
        {"**/x", ".git/x", false, dotted()},
        // "**" as a whole component spans directories, otherwise it is "*"
        {"**", "a/b/c", true},
        {"**", "", true},
        {"**/b", "b", true},
        {"**/b", "a/x/b", true},
        {"**/b", "ab", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"a**b", "aXb", true},
        {"a**b", "a/b", false},
        {"a/**b", "a/x/b", false},
        {"a/***/b", "a/x/b", true},
        {"a/**\\/b", "a/x/b", true},
        {"a/**\\/b", "a/b", false},
        // classes
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},
        {"[^a-c]x", "bx", false},
        {"[A-C]", "b", true},
        {"[A-C]", "b", false, exact()},
        {"[!A]", "a", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[a-c-e]", "-", true},
        {"[a-c-e]", "d", false},
        {"[z-a]", "m", false},
        {"[\\]]", "]", true},
        {"[\\a-c]", "b", true},
        {"[[:digit:]]x", "7x", true},
        {"[[:digit:]]x", "ax", false},
        {"[[:alpha:][:digit:]]", "Q", true},
        {"[![:space:]]", " ", false},
        {"[[:punct:]]", "_", true},
        {"[[:xdigit:]]", "F", true},
        {"[[:xdigit:]]", "g", false, exact()},
        {"[[:alpha]", "h", true},
        {"[[:alpha]", ":", true},
        {"[[:]", "[", true},
        {"a[/]b", "a/b", false},
        {"a[!x]b", "a/b", false},
        // escapes
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\[a]", "[a]", true},
        {"a\\?", "a?", true},
        {"\\#x", "#x", true},
        // braces only when enabled
        {"{a,b}.py", "b.py", true, braces()},
        {"{a,b}.py", "b.py", false},
        {"{a,b}.py", "{a,b}.py", true},
        {"src/{app,lib}/*.py", "src/lib/x.py", true, braces()},
        {"src/{app,lib}/*.py", "src/bin/x.py", false, braces()},
        {"{a,{b,c}d}", "cd", true, braces()},
        {"{a,{b,c}d}", "c", false, braces()},
        {"x{,y}", "x", true, braces()},
        {"{**/,}main.py", "a/b/main.py", true, braces()},
        {"{**/,}main.py", "main.py", true, braces()},
        {"a}b,c", "a}b,c", true, braces()},
        {"\\{a,b}", "{a,b}", true, braces()},
        // bytes beyond ASCII compare exactly
        {"caf\xc3\xa9", "CAF\xc3\xa9", true},
        {"*\xc3\xa9", "x\xc3\x89", false},
    };
    // Each row compiles its pattern with its own options. A compile failure is reported by `must`
    // before the match result is checked.
    for (const Case& c : cases) {
        Glob g = must(c.pattern, c.options);
        EXPECT_EQ(g.matches(c.path), c.expected) << "pattern '" << c.pattern << "' path '" << c.path << "'";
    }
}

// The error text must match byte for byte. "[]" and "[!]" are unclosed because a "]" straight
// after the opening bracket or the "!" is taken as a member of the class, not as its end.
TEST(Glob, CompileErrors) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[abc", "unclosed character class"},
        {"a[", "unclosed character class"},
        {"[]", "unclosed character class"},
        {"[!]", "unclosed character class"},
        {"[a\\", "unclosed character class"},
        {"[[:alpha:]", "unclosed character class"},
        {"[[:foo:]]", "invalid character class name [:foo:]"},
        {"[[::]]", "invalid character class name [::]"},
        {"abc\\", "trailing backslash escapes nothing"},
    };
    for (const auto& [pattern, message] : cases) {
        auto r = Glob::compile(pattern);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << pattern;
        EXPECT_EQ(std::get<std::string>(r), message) << pattern;
    }
    // A brace error can only arise with braces enabled. Without braces, "{a,b" is plain literal
    // text and compiles.
    auto unclosed = Glob::compile("{a,b", braces());
    ASSERT_TRUE(std::holds_alternative<std::string>(unclosed));
    EXPECT_EQ(std::get<std::string>(unclosed), "unclosed brace alternation");
    EXPECT_TRUE(std::holds_alternative<Glob>(Glob::compile("{a,b")));
}

// Thirty "*a" before a "b" that never comes: a backtracking matcher tries
// exponentially many splits; ours walks the path once.
TEST(Glob, PathologicalPatternsStayLinear) {
    // Sixty bytes of "*a". Against 4000 'a's, the version ending in "b" can only fail, and only
    // after every split has been ruled out.
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "*a";
    std::string miss = pattern + "b";
    std::string text(4000, 'a');
    EXPECT_FALSE(must(miss).matches(text));
    EXPECT_TRUE(must(pattern).matches(text));
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "**/a/";
    deep += "b";
    std::string path;
    for (int i = 0; i < 600; ++i) path += "a/";
    EXPECT_FALSE(must(deep).matches(path + "c"));
    EXPECT_TRUE(must(deep).matches(path + "b"));
    // Over 63 states: the same answers from the state-list simulation.
    std::string big = pattern + pattern + pattern;
    // Three copies of the sixty-byte pattern give 180 bytes with ninety stars, pushing the
    // automaton past the single-word size.
    EXPECT_FALSE(must(big + "b").matches(text));
    EXPECT_TRUE(must(big).matches(text));
}

// A plain recursive reading of the pattern language (no braces), memoised;
// the compiled automaton must agree with it everywhere.
class Reference {
public:
    // The reference matcher keeps its own copies of the pattern, the text and the options. `run`
    // asks whether the whole pattern matches the whole text, starting from position 0 in both.
    Reference(std::string p, std::string t, Options o) : p_(std::move(p)), t_(std::move(t)), o_(o) {}
    bool run() { return at(0, 0); }

private:
    // With `dot_needs_literal` set, a "." at the start of the text or just after a "/" cannot be
    // taken by "*", "?" or a class. For example, "?x" against ".x" fails.
    bool wild_ok(size_t ti) const {
        return !(o_.dot_needs_literal && t_[ti] == '.' && (ti == 0 || t_[ti - 1] == '/'));
    }
    // Folds ASCII letters only, so bytes at or above 0x80 are left unchanged, the same as in the
    // table's non-ASCII rows.
    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
    bool same(char a, char b) const { return o_.case_insensitive ? lower(a) == lower(b) : a == b; }
    // Memoises on the pattern and text positions, so each pair of positions is computed at most
    // once. Without this, star-heavy patterns would explode here too.
    bool at(size_t pi, size_t ti) {
        auto key = std::make_pair(pi, ti);
        auto it = memo_.find(key);
        if (it != memo_.end()) return it->second;
        bool r = compute(pi, ti);
        memo_[key] = r;
        return r;
    }
    bool compute(size_t pi, size_t ti) {
        // The end of the pattern matches only the end of the text.
        if (pi == p_.size()) return ti == t_.size();
        char c = p_[pi];
        if (c == '*') {
            // A run of stars is treated as one wildcard, so "***" behaves like "**".
            size_t q = pi;
            while (q < p_.size() && p_[q] == '*') ++q;
            bool globstar = q - pi >= 2 && (pi == 0 || p_[pi - 1] == '/') && (q == p_.size() || p_[q] == '/');
            if (globstar && q < p_.size() && at(q + 1, ti)) return true;
            // Otherwise the wildcard takes text[ti..k) for growing k. The scan stops at the end of
            // the text, at a "/" unless this is a globstar, or at a dot that `wild_ok` says must
            // be matched literally.
            for (size_t k = ti;; ++k) {
                if (at(q, k)) return true;
                if (k == t_.size()) return false;
                if (!globstar && t_[k] == '/') return false;
                if (!wild_ok(k)) return false;
            }
        }
        // Every remaining pattern element other than a star needs one text byte.
        if (ti == t_.size()) return false;
        if (c == '?') return t_[ti] != '/' && wild_ok(ti) && at(pi + 1, ti + 1);
        // Searching from pi + 2 means a "]" right after "[" cannot close the class. The random
        // generator only produces "[ab]", "[!a]" and "[a-b]", so no other forms are handled.
        if (c == '[') {
            // Only the simple forms the generator emits: [xy], [!x], [x-y].
            size_t close = p_.find(']', pi + 2);
            std::string body = p_.substr(pi + 1, close - pi - 1);
            bool neg = body[0] == '!';
            if (neg) body = body.substr(1);
            bool in = false;
            char tc = t_[ti];
            for (size_t i = 0; i < body.size(); ++i) {
                // A "-" with a character on each side makes a range. A "-" at either end of the
                // body falls through and is treated as a literal member.
                if (i + 2 < body.size() && body[i + 1] == '-') {
                    char lo = body[i], hi = body[i + 2];
                    // With case folding, both the bounds and the byte are lowered. For example,
                    // "[A-C]" against "b" compares 'b' with 'a'..'c' and matches.
                    if (o_.case_insensitive) in = in || (lower(tc) >= lower(lo) && lower(tc) <= lower(hi));
                    else in = in || (tc >= lo && tc <= hi);
                    i += 2;
                } else {
                    in = in || same(body[i], tc);
                }
            }
            // `in != neg` flips the result for "[!...]". A class never matches "/", and it obeys
            // the leading-dot rule the same way "?" does.
            return in != neg && tc != '/' && wild_ok(ti) && at(close + 1, ti + 1);
        }
        return same(c, t_[ti]) && at(pi + 1, ti + 1);
    }
    std::string p_, t_;
    Options o_;
    // Maps a (pattern position, text position) pair to whether the rest of the pattern matches the
    // rest of the text from there.
    std::map<std::pair<size_t, size_t>, bool> memo_;
};

// Reads TOLVANE_SEED as a decimal number so a failing run can be replayed. If the variable is
// unset, each run draws a fresh seed from random_device.
unsigned seed_from_env() {
    const char* s = std::getenv("TOLVANE_SEED");
    return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
}

TEST(Glob, AgreesWithReferenceOnRandomPatterns) {
    unsigned seed = seed_from_env();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with TOLVANE_SEED)");
    const std::vector<std::string> atoms = {"a", "b", "A", ".", "/", "*", "**", "?", "[ab]", "[!a]", "[a-b]", "**/", "/**"};
    // The text alphabet covers case folding, the leading-dot rule and separators. It never
    // contains 'z', which the wide pattern below depends on.
    const std::string text_chars = "abAB./";
    std::uniform_int_distribution<int> coin(0, 1);
    for (int round = 0; round < 3000; ++round) {
        std::string p;
        // Draws zero to seven atoms, so the empty pattern is also tested.
        int len = std::uniform_int_distribution<int>(0, 7)(rng);
        for (int i = 0; i < len; ++i) p += atoms[std::uniform_int_distribution<size_t>(0, atoms.size() - 1)(rng)];
        Options o;
        o.case_insensitive = coin(rng);
        o.dot_needs_literal = coin(rng);
        Glob g = must(p, o);
        // The same language through the state-list simulation: braces with a
        // second alternative long enough to exceed one machine word.
        Options ob = o;
        ob.braces = true;
        // The second branch is seventy 'z's, and no generated text contains 'z', so the wrapped
        // pattern must give exactly the same answers as `p`. The atoms contain no ",", "{" or "}",
        // so wrapping cannot change how `p` itself is read.
        Glob wide = must("{" + p + "," + std::string(70, 'z') + "}", ob);
        for (int k = 0; k < 12; ++k) {
            std::string t;
            int tl = std::uniform_int_distribution<int>(0, 8)(rng);
            for (int i = 0; i < tl; ++i) t += text_chars[std::uniform_int_distribution<size_t>(0, text_chars.size() - 1)(rng)];
            // A fresh reference is built for each text because its memo table is tied to one
            // pattern and text pair.
            bool want = Reference(p, t, o).run();
            // ASSERT ends the test at the first disagreement, so the seed in the scoped trace
            // belongs to the case that failed.
            ASSERT_EQ(g.matches(t), want) << "pattern '" << p << "' path '" << t << "' ci " << o.case_insensitive
                                          << " dot " << o.dot_needs_literal;
            ASSERT_EQ(wide.matches(t), want) << "pattern '" << p << "' path '" << t << "' (wide)";
        }
    }
}

// The copy is taken before the move, so both the copy and the moved-to Glob must work on their
// own, and `pattern()` must still return the source text.
TEST(Glob, CopiesMatchLikeTheOriginal) {
    Glob g = must("src/**/*.py");
    Glob copy = g;
    Glob moved = std::move(g);
    EXPECT_TRUE(copy.matches("src/a/b.py"));
    EXPECT_TRUE(moved.matches("src/b.py"));
    EXPECT_EQ(copy.pattern(), "src/**/*.py");
}

}  // namespace
}  // namespace tolvane::glob
