/*
 * Checks the diagnostic catalogue and how lists of diagnostics are ordered and deduplicated.
 * `make` fills a catalogue entry's message from its arguments and takes the severity from the
 * entry. `sort_and_dedup` orders by path, position, code and message, then keeps the first of each
 * run of equal keys. The helper `d` builds records directly, so tests can set any code, severity,
 * path or span without going through the catalogue.
 */
#include "diag/diagnostics.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane::diag {
namespace {

// Arguments come in test-friendly order with severity last and defaulting to "info"; the
// aggregate's field order is code, severity, message, path, span.
Diagnostic d(std::string code, std::string message, std::optional<std::string> path = std::nullopt,
             std::optional<Span> span = std::nullopt, std::string severity = "info") {
    return Diagnostic{std::move(code), std::move(severity), std::move(message), std::move(path), span};
}

TEST(Catalogue, CodesAreUniqueAndWellFormed) {
    std::set<std::string_view> seen;
    for (const Entry& e : catalogue()) {
        // insert's second member is false when the name was already seen, so a repeated code fails
        // here.
        EXPECT_TRUE(seen.insert(e.name).second) << e.name;
        EXPECT_EQ(e.name.substr(0, 2), "TL");
        EXPECT_TRUE(e.severity == kInfo || e.severity == kWarning || e.severity == kError);
    }
}

TEST(Catalogue, FillInsertsInOrderAndRepeatsFirst) {
    // The single argument "app.main:app" appears twice in the expected text, so a placeholder may
    // use the same argument more than once.
    EXPECT_EQ(make(Code::EntrypointNotConventional, {"app.main:app"}, "app/main.py").message,
              "entrypoint app.main:app is resolvable statically but not discoverable by runtime conventions; "
              "suggest adding `[tool.fastapi] entrypoint = \"app.main:app\"` to pyproject.toml");
    EXPECT_EQ(make(Code::MultiplePrimaries, {join({"django", "fastapi"})}, ".").message,
              "multiple primary technologies detected in one application: django, fastapi");
    EXPECT_EQ(make(Code::DependencyOffInstallPath, {"fastapi", "group:dev"}, ".").message,
              "fastapi is declared only in `group:dev`, which is not on the evident install path");
    // The span is passed through unchanged, and the severity "error" comes from the entry rather
    // than the caller.
    Diagnostic s = make(Code::PythonSyntaxError, {"expected ':'"}, "a.py", Span{3, 1, 3, 9});
    EXPECT_EQ(s.severity, "error");
    ASSERT_TRUE(s.span);
    EXPECT_EQ(s.span->end_col, 9u);
    EXPECT_FALSE(make(Code::EntryOmitted, {"y"}, "x").span);
}

TEST(SortAndDedup, OrdersByPathPositionCodeMessage) {
    std::vector<Diagnostic> list = {
        d("TL801", "b", "z"),
        d("TL200", "late", "a.py", Span{9, 1, 9, 2}),
        d("TL200", "early", "a.py", Span{2, 5, 2, 6}),
        d("TL300", "x", "a.py"),
        d("TL100", "none"),
        d("TL102", "empty path", ""),
        d("TL200", "same line", "a.py", Span{2, 1, 2, 9}),
        d("TL201", "m", "a"),
    };
    // Trace of the expected order: no path ("none") comes first, then the empty path, then "a"
    // before "a.py". Within "a.py" the unspanned "x" comes first even though its code TL300 is
    // larger. The spanned ones follow by start: (2,1) "same line", (2,5) "early", (9,1) "late".
    // Last is "z".
    sort_and_dedup(list);
    std::vector<std::string> got;
    for (auto& x : list) got.push_back(x.message);
    // No path ties with the empty path; unspanned precede spanned in a file;
    // "a" sorts before "a.py" (proper prefix first).
    EXPECT_EQ(got, (std::vector<std::string>{"none", "empty path", "m", "x", "same line", "early", "late", "b"}));
}

// The two records differ only in severity, so they are duplicates; the sort must not swap them
// before the first is kept.
TEST(SortAndDedup, StableForEqualKeys) {
    std::vector<Diagnostic> list = {d("TL101", "m", "p", std::nullopt, "warning"),
                                    d("TL101", "m", "p", std::nullopt, "error")};
    sort_and_dedup(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].severity, "warning");  // the first of a run is kept
}

TEST(SortAndDedup, DuplicateRules) {
    struct Case {
        Diagnostic a, b;
        size_t kept;
    };
    // Together these cases show the key: code, message, path (absent differs from empty), span
    // presence and span start; span end and severity are ignored.
    std::vector<Case> cases = {
        // same start, different end: one remains
        {d("TL200", "e", "f.py", Span{1, 2, 1, 3}), d("TL200", "e", "f.py", Span{1, 2, 4, 4}), 1},
        // spanned versus unspanned: both remain
        {d("TL200", "e", "f.py", Span{0, 0, 1, 1}), d("TL200", "e", "f.py"), 2},
        // absent path versus empty path: distinct
        {d("TL100", "e"), d("TL100", "e", ""), 2},
        // severity does not count
        {d("TL100", "e", "p", std::nullopt, "info"), d("TL100", "e", "p", std::nullopt, "error"), 1},
        {d("TL100", "e", "p"), d("TL100", "f", "p"), 2},
        {d("TL100", "e", "p"), d("TL101", "e", "p"), 2},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<Diagnostic> list = {cases[i].a, cases[i].b};
        sort_and_dedup(list);
        EXPECT_EQ(list.size(), cases[i].kept) << "case " << i;
    }
}

// The equal pair is split by another entry; only after sorting are they adjacent and merged,
// leaving 2 of 3.
TEST(SortAndDedup, NonAdjacentDuplicatesMeetAfterSorting) {
    std::vector<Diagnostic> list = {d("TL101", "m", "b"), d("TL100", "x", "a"), d("TL101", "m", "b")};
    sort_and_dedup(list);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace tolvane::diag
