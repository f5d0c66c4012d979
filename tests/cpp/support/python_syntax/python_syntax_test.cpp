/*
 * Tests of the Python parser. `parse_module` returns errors as byte offsets plus a node tree, and
 * `LineIndex` turns offsets into 1-based lines and character columns. The cases check which newer
 * syntax is accepted or rejected, the exact text and position of the first error, that parsing
 * goes on after a broken line, that deeply nested input gives at most one error on a thread with a
 * small stack, and that random inputs keep the error list and tree consistent. The last test
 * checks `LineIndex` on its own.
 */
#include <pthread.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/python_syntax/tree.h"
#include "support/text/line_index.h"

namespace ps = tolvane::python_syntax;

namespace {

// One parse error, with its start offset turned into a line and column.
struct Located {
    std::string message;
    uint32_t line;
    uint32_t column;
};

// Runs the parser and locates each error by its start offset. The line index is built over the
// same source, so offsets and lines line up.
std::vector<Located> errors_of(const std::string& src) {
    ps::ParseResult r = ps::parse_module(src);
    tolvane::text::LineIndex lines(src);
    std::vector<Located> out;
    for (const auto& e : r.errors) {
        auto lc = lines.locate(e.start);
        out.push_back({e.message, lc.line, lc.column});
    }
    return out;
}

// Joins all errors onto one line as "[message @line:column]", for use in failure messages.
std::string describe(const std::vector<Located>& errors) {
    std::string s;
    for (const auto& e : errors) s += "[" + e.message + " @" + std::to_string(e.line) + ":" + std::to_string(e.column) + "] ";
    return s;
}

// Checks the cheap invariants of any parse: errors sorted, in bounds and at
// distinct offsets; every node inside the source with start <= end.
void check_invariants(const std::string& src) {
    // A fatal assertion inside this void helper returns from the helper only. Callers therefore
    // see the failure, and the random test goes on to its next input.
    ps::ParseResult r = ps::parse_module(src);
    uint32_t last = 0;
    for (std::size_t i = 0; i < r.errors.size(); ++i) {
        const auto& e = r.errors[i];
        ASSERT_LE(e.start, e.end) << e.message;
        ASSERT_LE(e.end, src.size()) << e.message;
        // Requires start offsets to rise strictly, which rules out both disorder and two errors at
        // the same offset.
        if (i) ASSERT_LT(last, e.start) << "errors out of order or repeated";
        last = e.start;
        ASSERT_FALSE(e.message.empty());
    }
    for (const auto& n : r.tree.nodes) {
        ASSERT_LE(n.start, n.end);
        ASSERT_LE(n.end, src.size());
    }
}

}  // namespace

// Forms of Python 3.12 to 3.14, newer than the interpreter the oracle tests
// run on.
TEST(PythonSyntax, NewerSyntaxAcceptedAndRejected) {
    struct Case {
        const char* src;
        bool valid;
    };
    const Case cases[] = {
        // Type parameters and type aliases (3.12), defaults (3.13).
        {"type X = int\n", true},
        {"type X[T] = list[T]\n", true},
        {"type X[T: int, *Ts, **P] = tuple[T, *Ts]\n", true},
        {"def f[T](x: T) -> T: return x\n", true},
        {"class C[T: (int, str)]: pass\n", true},
        {"def f[T = int, *Ts = *tuple[int], **P = [int]](): pass\n", true},
        {"async def f[T](): pass\n", true},
        {"def f[](): pass\n", false},
        {"def f[*Ts: int](): pass\n", false},
        {"def f[**P: int](): pass\n", false},
        {"type X[T] int\n", false},
        {"type = 1\ntype(x)\ntype.x = 2\n", true},
        // f-strings of PEP 701 (3.12): nested quotes, backslashes, comments,
        // multi-line fields.
        {"f'{'a'}'\n", true},
        {"f\"{\"a\" + f\"{'b'}\"}\"\n", true},
        {"f'{\"\\n\".join(x)}'\n", true},
        {"f'''{x # comment\n}'''\n", true},
        {"f'{x:{w}.{p}}' f'{x!r:>10}' f'{x=}' f'{x = !s:^5}'\n", true},
        {"f'{a[\"k\"]:{fmt}}'\n", true},
        {"f'{\n  1 +\n  2\n}'\n", true},
        {"rf'\\{x}' fr'{x}\\'' \n", true},
        {"f'{x!z}'\n", false},
        {"f'{x! r}'\n", false},
        {"f'{}'\n", false},
        {"f'{x'\n", false},
        {"f'}'\n", false},
        {"f'{lambda x: 1}'\n", false},
        {"f'{(lambda x: 1)}'\n", true},
        // t-strings (3.14).
        {"t'{x}'\n", true},
        {"t'{x!r:>{w}}' t'y'\n", true},
        {"t'{x}' 'y'\n", false},
        {"t'{x}' b'y'\n", false},
        {"bt'x'\n", false},
        // except* (3.11) and unparenthesised exception lists (3.14).
        {"try:\n    pass\nexcept* ValueError:\n    pass\n", true},
        {"try:\n    pass\nexcept A, B:\n    pass\n", true},
        {"try:\n    pass\nexcept* A, B:\n    pass\n", true},
        {"try:\n    pass\nexcept A, B as e:\n    pass\n", false},
        {"try:\n    pass\nexcept*:\n    pass\n", false},
        {"try:\n    pass\nexcept A:\n    pass\nexcept* B:\n    pass\n", false},
        // Soft keywords stay names where no statement starts.
        {"match = 1\ncase = 2\nmatch(x)\nmatch[x]: int = 3\nprint(match, case)\n", true},
        {"match x:\n    case 1:\n        pass\n", true},
        {"match x:\n    case _:\n        pass\n    case {**rest}:\n        pass\n", true},
    };
    // A case is valid exactly when the parse reports no errors. The located errors are printed to
    // explain a mismatch.
    for (const auto& c : cases) {
        auto errors = errors_of(c.src);
        EXPECT_EQ(errors.empty(), c.valid) << c.src << "\n" << describe(errors);
    }
}

TEST(PythonSyntax, MessagesInCPythonsVoice) {
    struct Case {
        const char* src;
        const char* message;
        uint32_t line;
        uint32_t column;
    };
    // Columns count characters, not bytes. For example, the row with an invalid character places
    // it at column 7, right after "x = 1 ", whatever its encoded length.
    const Case cases[] = {
        {"if x\n    pass\n", "expected ':'", 1, 5},
        {"x = (1,\ny = 2\ndef f(): pass\n", "'(' was never closed", 1, 5},
        {"x = [1, 2\n", "'[' was never closed", 1, 5},
        {"x = (1]\n", "closing parenthesis ']' does not match opening parenthesis '('", 1, 7},
        {"x = 1)\n", "unmatched ')'", 1, 6},
        {"if x:\n        a\n    b\n", "unindent does not match any outer indentation level", 3, 1},
        {"if x:\n\ta\n        b\n", "inconsistent use of tabs and spaces in indentation", 3, 1},
        {"  x = 1\n", "unexpected indent", 1, 1},
        {"if x:\npass\n", "expected an indented block after 'if' statement on line 1", 2, 1},
        {"def f():\nreturn\n", "expected an indented block after function definition on line 1", 2, 1},
        {"x = 'abc\n", "unterminated string literal (detected at line 1)", 1, 5},
        {"x = '''abc\n\n", "unterminated triple-quoted string literal (detected at line 2)", 1, 5},
        {"f() = 1\n", "cannot assign to function call here. Maybe you meant '==' instead of '='?", 1, 1},
        {"for 1 in x: pass\n", "cannot assign to literal", 1, 5},
        {"del f()\n", "cannot delete function call", 1, 5},
        {"a, b += 1\n", "'tuple' is an illegal expression for augmented assignment", 1, 1},
        {"a, b: int\n", "only single target (not tuple) can be annotated", 1, 1},
        {"True = 1\n", "cannot assign to True", 1, 1},
        {"f(a=1, b)\n", "positional argument follows keyword argument", 1, 8},
        {"f(**k, *a)\n", "iterable argument unpacking follows keyword argument unpacking", 1, 8},
        {"f(x for x in y, 1)\n", "Generator expression must be parenthesized", 1, 3},
        {"x = 1 if y\n", "expected 'else' after 'if' expression", 1, 5},
        {"x = 0777\n", "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers", 1, 5},
        {"x = 1_000_\n", "invalid decimal literal", 1, 5},
        {"x = 0b102\n", "invalid digit '2' in binary literal", 1, 5},
        {"x = 1 \xe2\x82\xac\n", "invalid character '\xe2\x82\xac' (U+20AC)", 1, 7},
        {"x = \xc2\xa0 1\n", "invalid non-printable character U+00A0", 1, 5},
        {"b'caf\xc3\xa9'\n", "bytes can only contain ASCII literal characters", 1, 1},
        {"'a' b'b'\n", "cannot mix bytes and nonbytes literals", 1, 1},
        {"try:\n    pass\nx = 1\n", "expected 'except' or 'finally' block", 3, 1},
        {"def f(a=1, b): pass\n", "parameter without a default follows parameter with a default", 1, 12},
        {"def f(*): pass\n", "named arguments must follow bare *", 1, 7},
        {"from a import b,\n", "trailing comma not allowed without surrounding parentheses", 1, 16},
        {"print(a b)\n", "invalid syntax. Perhaps you forgot a comma?", 1, 9},
        {"x = $\n", "invalid syntax", 1, 5},
        {"print 'hello'\n", "Missing parentheses in call to 'print'. Did you mean print(...)?", 1, 1},
        {"x = 1 +\\\n", "unexpected EOF while parsing", 2, 1},
        {"match x:\n    case 1 + 2:\n        pass\n", "imaginary number required in complex literal", 2, 14},
        {"match x:\n    case a as _:\n        pass\n", "cannot use '_' as a target", 2, 15},
    };
    // Only the first error is compared. ASSERT ends the test if a case reports no error at all.
    for (const auto& c : cases) {
        auto errors = errors_of(c.src);
        ASSERT_FALSE(errors.empty()) << c.src;
        EXPECT_EQ(errors[0].message, c.message) << c.src << "\n" << describe(errors);
        EXPECT_EQ(errors[0].line, c.line) << c.src << "\n" << describe(errors);
        EXPECT_EQ(errors[0].column, c.column) << c.src << "\n" << describe(errors);
    }
}

// One error per broken line, and parsing goes on after it: statements after
// the breakage are in the tree.
TEST(PythonSyntax, RecoversAtTheNextLine) {
    struct Case {
        const char* src;
        std::size_t errors;
    };
    // Every source ends with a top-level "app = 2". Finding that statement in the tree shows that
    // parsing resumed after the error.
    const Case cases[] = {
        {"x = = 1\napp = 2\n", 1},
        {"x = (1,\ndef f():\n    pass\napp = 2\n", 1},
        {"if x = 1:\n    y = 2\napp = 2\n", 1},
        {"def f(:\n    return 1\napp = 2\n", 1},
        {"a b c\nd e f\napp = 2\n", 2},
        {"class C:\n    def f(self):\n        x = = 1\n    y = 2\napp = 2\n", 1},
        {"x = 'abc\napp = 2\n", 1},
        {"try:\n    x = )\nexcept E:\n    pass\napp = 2\n", 1},
    };
    for (const auto& c : cases) {
        ps::ParseResult r = ps::parse_module(c.src);
        EXPECT_EQ(r.errors.size(), c.errors) << c.src << describe(errors_of(c.src));
        bool found = false;
        const auto& tree = r.tree;
        // Walks the module's statement list by node index and looks for an assignment whose first
        // target's source text is exactly "app".
        for (uint32_t s : tree.list(ps::ModuleNode(tree.node(tree.root)).statements())) {
            const auto& n = tree.node(s);
            if (n.kind == ps::NodeKind::Assign && tree.text(tree.list(ps::AssignNode(n).targets())[0]) == "app")
                found = true;
        }
        EXPECT_TRUE(found) << c.src;
    }
}

namespace {

struct DeepCase {
    std::string src;
    std::size_t errors;
};

// The thread entry point. It parses each case in place and writes its error count back into the
// shared vector. The main thread reads the counts only after `pthread_join`, which orders those
// writes before the reads.
void* parse_deep(void* arg) {
    auto* cases = static_cast<std::vector<DeepCase>*>(arg);
    for (auto& c : *cases) c.errors = ps::parse_module(c.src).errors.size();
    return nullptr;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    // Reserves the final size up front, which matters for the million-copy strings below.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Hostile nesting gives one error and never exhausts the stack, even on a
// thread with the 512 KiB stack that macOS gives secondary threads.
TEST(PythonSyntax, DeepNestingIsOneErrorOnASmallStack) {
    std::string blocks;
    // 1000 nested "if x:" lines, each indented one space deeper than the one before, followed by a
    // "pass" at depth 1000.
    for (int i = 0; i < 1000; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
    blocks += std::string(1000, ' ') + "pass\n";
    std::vector<DeepCase> cases = {
        {repeat("(", 1000000) + repeat(")", 1000000) + "\n", 0},
        {repeat("[", 1000000) + "\n", 0},
        {"x = " + repeat("{'a': ", 100000) + "\n", 0},
        {blocks, 0},
        {"x = " + repeat("-", 100000) + "1\n", 0},
        {"x = " + repeat("not ", 100000) + "1\n", 0},
        {"x = " + repeat("lambda: ", 100000) + "1\n", 0},
        {"x = " + repeat("a if b else ", 100000) + "1\n", 0},
        {"x = " + repeat("2 ** ", 100000) + "1\n", 0},
        {"x = " + repeat("f'{", 100000) + "\n", 0},
        {"x = " + repeat("a.", 100000) + "b\n", 0},
        {repeat("@d\n", 10000) + "def f(): pass\n", 0},
        {"if x:\n    pass\n" + repeat("elif x:\n    pass\n", 100000), 0},
        {"match x:\n    case " + repeat("[", 150) + repeat("]", 150) + ":\n        pass\n", 0},
    };
    // The first ten inputs each expect exactly one error. The attribute chain, the 10000
    // decorators, the 100000 elif branches and the 150-deep match pattern expect none.
    const std::size_t expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer frames are several times larger; the bound is for real builds.
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
#else
    // The thread gets a 512 KiB stack. Any parser recursion that scales with nesting depth would
    // overflow it on the inputs above.
    pthread_attr_setstacksize(&attr, 512 * 1024);
#endif
    pthread_t thread;
    // The vector's address is handed to the thread. Joining before the loop below means every
    // count has been written by the time it is read.
    ASSERT_EQ(pthread_create(&thread, &attr, parse_deep, &cases), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].errors, expected[i]) << "case " << i << ": " << cases[i].src.substr(0, 40);
    }
}

// Random bytes drawn from Python's punctuation and keywords: the parser must
// terminate with sound errors and a sound tree.
TEST(PythonSyntax, RandomInputKeepsInvariants) {
    // A fixed seed, printed so a failure can be traced back to it.
    const unsigned seed = 12345;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    // Besides tokens and keywords, the pieces include every line ending, tabs, a byte-order mark,
    // a NUL, a lone invalid byte and multi-byte sequences, so offsets can fall inside a character.
    const std::vector<std::string> pieces = {
        "(", ")", "[", "]", "{", "}", ":", ",", ";", ".", "=", "==", "*", "**", "@", "->", ":=", "!",
        "'", "\"", "'''", "\\", "\n", "\r\n", "\r", "\t", " ", "    ", "#", "x", "1", "0x", "1e", "j",
        "f'", "f\"{", "t'", "rb'", "if", "else", "elif", "for", "in", "def", "class", "lambda", "match",
        "case", "type", "try", "except", "finally", "with", "as", "yield", "await", "async", "not",
        "import", "from", "return", "del", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xef\xbb\xbf", "\0",
    };
    for (int i = 0; i < 3000; ++i) {
        std::string src;
        // Up to 59 pieces per source, and an empty source is possible.
        std::size_t len = rng() % 60;
        for (std::size_t k = 0; k < len; ++k) src += pieces[rng() % pieces.size()];
        SCOPED_TRACE(src);
        check_invariants(src);
    }
}

TEST(LineIndex, LinesAndColumns) {
    struct Case {
        std::string text;
        uint32_t offset;
        uint32_t line;
        uint32_t column;
    };
    const Case cases[] = {
        {"abc\ndef", 0, 1, 1},
        {"abc\ndef", 3, 1, 4},
        {"abc\ndef", 4, 2, 1},
        {"abc\r\ndef", 5, 2, 1},
        {"abc\rdef", 4, 2, 1},
        {"a\r\rb", 3, 3, 1},
        {"\xc3\xa9t\xc3\xa9\nx", 3, 1, 3},   // "été": columns count characters
        {"\xef\xbb\xbfx = 1", 3, 1, 1},       // the byte-order mark is not a column
        {"\xef\xbb\xbfx\ny", 5, 2, 1},
        {"\xf0\x9f\x98\x80x", 4, 1, 2},
        {"abc", 99, 1, 4},                    // past the end: clamped
        {"", 0, 1, 1},
    };
    for (const auto& c : cases) {
        tolvane::text::LineIndex index(c.text);
        auto lc = index.locate(c.offset);
        EXPECT_EQ(lc.line, c.line) << c.text << " @" << c.offset;
        EXPECT_EQ(lc.column, c.column) << c.text << " @" << c.offset;
    }
}
