/*
 * Tests the go.mod and go.work parsers against table cases and against the installed go command.
 * Two helpers turn a ModFile into strings that are easy to compare: requirements writes the
 * requirement list, and first_error writes only the first error. The table tests cover clean
 * parses, replacements, requirement spans, positioned errors with recovery, the error cap and
 * go.work files. The last test builds random go.mod texts from a seeded pool. Our reading of each
 * text must match what go mod edit -json prints, with both sides reduced to one string form, or to
 * "refused".
 */
#include "ecosystems/go/modfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "testing/scratch.h"

namespace tolvane::go {
namespace {

std::string requirements(const ModFile& f) {
    std::string out;
    for (const Require& r : f.requirements) out += r.path + "@" + r.version + (r.indirect ? "!" : "") + " ";
    return out;
}

// Only the first error is rendered, as LINE:COLUMN message, so a case pins down where parsing
// first fails without fixing later errors. An empty list yields "", which is how a clean parse is
// asserted.
std::string first_error(const std::vector<ModError>& errors) {
    if (errors.empty()) return "";
    return std::to_string(errors[0].line) + ":" + std::to_string(errors[0].column) + " " + errors[0].message;
}

// Absent module, go or toolchain values read as "" through value_or, so an empty expectation means
// the directive was missing.
TEST(GoMod, ReadsWhatTheAnalysisNeeds) {
    // text; module; go; toolchain; requirements as path@version, "!" for indirect
    struct Case {
        std::string_view text, module, go, toolchain, required;
    };
    // The cases show that comments, CR before LF, quoted paths with escapes, and blank or comment
    // lines inside blocks leave no trace. Directives the analysis does not record (exclude,
    // retract, godebug, tool, ignore) also leave none. A comment reading "indirect", or starting
    // "indirect;", marks a requirement indirect, but "not indirect" does not. A // ends an
    // unquoted token even with no space before it.
    const Case cases[] = {
        {"module example.com/app\n\ngo 1.22\n", "example.com/app", "1.22", "", ""},
        {"module \"example.com/quoted\"\ngo 1.21.3\ntoolchain go1.22.5\n", "example.com/quoted", "1.21.3", "go1.22.5", ""},
        {"\xEF\xBB\xBFmodule a // the module\r\ngo 1.20\r\n", "a", "1.20", "", ""},
        {"module a\nrequire b.com/x v1.2.3\n", "a", "", "", "b.com/x@v1.2.3 "},
        {"module a\nrequire (\n\tb.com/x v1.2.3 // indirect\n\n\t// a comment line\n\tc.com/y v0.0.0-20240101000000-abcdef123456\n"
         "\td.com/z v2.0.0+incompatible // indirect; kept for tests\n\te.com/w v1.0.0 // not indirect\n)\n",
         "a", "", "", "b.com/x@v1.2.3! c.com/y@v0.0.0-20240101000000-abcdef123456 d.com/z@v2.0.0+incompatible! e.com/w@v1.0.0 "},
        {"module a\nrequire \"b.com/q x\" v1.0.0\n", "a", "", "", "b.com/q x@v1.0.0 "},
        {"module a\nrequire \"b.com/\\u00e9\\x41\" v1.0.0\n", "a", "", "", "b.com/\xC3\xA9" "A@v1.0.0 "},
        {"module a\nrequire ()\nexclude b.com/x v1.0.0\nexclude (\n\tb.com/x v1.1.0\n)\n", "a", "", "", ""},
        {"module a\nretract v1.0.0 // broken\nretract [v1.1.0, v1.2.0]\nretract (\n\tv1.3.0\n\t[v1.4.0, v1.5.0]\n)\n", "a", "",
         "", ""},
        {"module a\ngodebug default=go1.21\ngodebug (\n\tpanicnil=1\n)\ntool example.com/gen\nignore ./node_modules\n", "a",
         "", "", ""},
        {"module a//no space before the comment\n", "a", "", "", ""},
        {"module a\ngo 1.22\ntoolchain default\n", "a", "1.22", "default", ""},
    };
    for (const Case& c : cases) {
        // Each case must parse with no errors at all before its fields are compared.
        ModFile f = parse_go_mod(c.text);
        EXPECT_EQ(first_error(f.errors), "") << c.text;
        EXPECT_EQ(f.module.value_or(""), c.module) << c.text;
        EXPECT_EQ(f.go.value_or(""), c.go) << c.text;
        EXPECT_EQ(f.toolchain.value_or(""), c.toolchain) << c.text;
        EXPECT_EQ(requirements(f), c.required) << c.text;
    }
}

// Replacements keep file order. The aggregate reads old path, old version, new path, new version,
// and an omitted version stays empty. Every new path without a version here is a directory,
// whether relative or rooted.
TEST(GoMod, Replacements) {
    ModFile f = parse_go_mod(
        "module a\nreplace b.com/x => ../x\nreplace (\n\tc.com/y v1.0.0 => d.com/y v1.1.0\n\te.com/z => /abs/z\n"
        "\tf.com/w v1.2.0 => ./w\n)\n");
    ASSERT_EQ(first_error(f.errors), "");
    ASSERT_EQ(f.replaces.size(), 4u);
    EXPECT_EQ(f.replaces[0], (Replace{"b.com/x", "", "../x", ""}));
    EXPECT_EQ(f.replaces[1], (Replace{"c.com/y", "v1.0.0", "d.com/y", "v1.1.0"}));
    EXPECT_EQ(f.replaces[2], (Replace{"e.com/z", "", "/abs/z", ""}));
    EXPECT_EQ(f.replaces[3], (Replace{"f.com/w", "v1.2.0", "./w", ""}));
}

TEST(GoMod, RequirementSpansCoverPathAndVersion) {
    ModFile f = parse_go_mod("module a\nrequire (\n\t\"b.com/\xC3\xA9\" v1.2.3 // indirect\n)\n");
    ASSERT_EQ(f.requirements.size(), 1u);
    EXPECT_EQ(f.requirements[0].span, (Span{3, 2, 3, 18}));
}

// A bad line is reported and skipped, and parsing goes on, so good lines after it still count. An
// unterminated block keeps the lines it read and reports the line that opened it. The column
// points at the offending token: in "require b.com/x master", master starts at column 17. A
// missing module declaration reports 0:0 because no single line is at fault.
TEST(GoMod, MalformedLinesReportedWithPositionAndSkipped) {
    // text; the first error as LINE:COLUMN message; what survives
    struct Case {
        std::string_view text, error, required;
    };
    const Case cases[] = {
        {"module a\nfrobnicate x\nrequire b.com/x v1.0.0\n", "2:1 unknown directive: frobnicate", "b.com/x@v1.0.0 "},
        {"module a\nrequire b.com/x\nrequire c.com/y v1.0.0\n", "2:1 usage: require module/path v1.2.3", "c.com/y@v1.0.0 "},
        {"module a\nrequire b.com/x master\n", "2:17 invalid version 'master': must be of the form v1.2.3", ""},
        {"module a\ngo 1.x\n", "2:4 invalid go version '1.x': must match format 1.23.0", ""},
        {"module a\ngo 1.21\ngo 1.22\n", "3:1 repeated go statement", ""},
        {"module a\nmodule b\n", "2:1 repeated module statement", ""},
        {"module a\ntoolchain 1.22\n", "2:11 invalid toolchain version '1.22': must match format go1.23.0 or default", ""},
        {"module a\n/* old */\n", "2:1 mod files must use // comments, not /* */ comments", ""},
        {"module a\nrequire (\n\tb.com/x v1.0.0\n", "2:1 syntax error: unterminated block started here", "b.com/x@v1.0.0 "},
        {"module a\nrequire (\n\tb.com/x\n", "2:1 syntax error: unterminated block started here", ""},
        {"module a\n)\n", "2:1 syntax error: unexpected ')'", ""},
        {"module a\nrequire ( b.com/x v1.0.0 )\n", "2:11 syntax error: a block's lines start after its (", ""},
        {"module a\nrequire (\n\tb.com/x (v1.0.0)\n)\n", "3:2 syntax error: unexpected parenthesis in block", ""},
        {"module \"a\n", "1:8 unterminated quoted string", ""},
        {"module \"a\\q\"\n", "1:8 invalid quoted string \"a\\q\"", ""},
        {"module a'b\n", "1:8 unquoted string cannot contain quote", ""},
        {"module `a`\n", "1:8 unquoted string cannot contain quote", ""},
        {"module a\nreplace b.com/x => c.com/y\n", "2:20 replacement module without version must be directory path (rooted or starting with ./ or ../)", ""},
        {"module a\nreplace b.com/x v1.0.0\n", "2:1 usage: replace module/path [v1.2.3] => other/module v1.4\n\t or replace module/path [v1.2.3] => ../local/directory", ""},
        {"module a\nretract [v1.0.0 v1.1.0]\n", "2:1 usage: retract v1.2.3 or retract [v1.2.3, v1.3.0]", ""},
        {"module a\nexclude b.com/x\n", "2:1 usage: exclude module/path v1.2.3", ""},
        {"module a\nrequire b.com/\x01x v1.0.0\n", "2:15 unexpected input character", ""},
        {"go 1.22\n", "0:0 missing module declaration", ""},
        {"", "0:0 missing module declaration", ""},
        {"module \xC3\xA9\xC3\xA9 x\n", "1:1 usage: module module/path", ""},
        {"\xC3\xA9 x\n", "1:1 unknown directive: \xC3\xA9", ""},
    };
    for (const Case& c : cases) {
        ModFile f = parse_go_mod(c.text);
        EXPECT_EQ(first_error(f.errors), c.error) << c.text;
        EXPECT_EQ(requirements(f), c.required) << c.text;
    }
}

TEST(GoMod, ErrorsAreCappedAndCounted) {
    std::string text = "module a\n";
    for (int i = 0; i < 25; ++i) text += "nonsense\n";
    ModFile f = parse_go_mod(text);
    // With 25 bad lines, the errors list stops at kMaxModErrors entries and more_errors counts the
    // rest, so here the two add up to 25.
    EXPECT_EQ(f.errors.size(), kMaxModErrors);
    EXPECT_EQ(f.more_errors, 25 - kMaxModErrors);
}

// In go.work, use entries from blocks and single lines are merged in file order, and a quoted
// directory is unquoted. Replace and godebug are accepted, while require is an unknown directive.
TEST(GoWork, UsesReplacesAndVersions) {
    WorkFile w = parse_go_work(
        "go 1.22\ntoolchain go1.22.4\n\nuse (\n\t./api\n\t\"./web app\" // quoted\n\t.\n)\nuse ../shared\n"
        "replace b.com/x => ./x\ngodebug asynctimerchan=1\n");
    EXPECT_EQ(first_error(w.errors), "");
    EXPECT_EQ(w.go.value_or(""), "1.22");
    EXPECT_EQ(w.toolchain.value_or(""), "go1.22.4");
    EXPECT_EQ(w.uses, (std::vector<std::string>{"./api", "./web app", ".", "../shared"}));
    ASSERT_EQ(w.replaces.size(), 1u);

    const std::pair<std::string_view, std::string_view> bad[] = {
        {"go 1.22\nrequire b.com/x v1.0.0\n", "2:1 unknown directive: require"},
        {"use\n", "1:1 usage: use local/dir"},
        {"use a b\n", "1:1 usage: use local/dir"},
        {"go 1.22\ngo 1.23\n", "2:1 repeated go statement"},
    };
    for (const auto& [text, error] : bad) EXPECT_EQ(first_error(parse_go_work(text).errors), error) << text;
}

// The go command's own reading of a go.mod: what `go mod edit -json` prints,
// in the test's words, or "refused".
std::string go_reading(const std::string& text) {
    // The scratch directory holds only this go.mod. GOPROXY=off keeps the go command off the
    // module proxy. Stderr is discarded, so a rejected file leaves output that is not a JSON
    // object, which reads as "refused".
    testing::ScratchDir dir;
    testing::write_file(dir.path(), "go.mod", text);
    std::string out = testing::ScratchDir::output("cd " + testing::ScratchDir::quote(dir.path()) +
                                                  " && GOFLAGS=-mod=mod GOPROXY=off go mod edit -json 2>/dev/null");
    json::Parsed parsed = json::parse(out);
    if (!parsed.value || !parsed.value->is_object()) return "refused";
    const json::Value& v = *parsed.value;
    // Returns "" for a missing object, a missing key or a non-string value, which matches
    // value_or("") on our side.
    auto text_at = [](const json::Value* o, std::string_view key) {
        const json::Value* m = o ? o->find(key) : nullptr;
        return m && m->is_string() ? m->text : std::string();
    };
    // This is the same form our_reading builds: module, go, requirements with "!" when Indirect is
    // true, then old=>new replacement paths. Replacement versions are not compared.
    std::string reading = "module=" + text_at(v.find("Module"), "Path") + " go=" + text_at(&v, "Go") + " requires=";
    if (const json::Value* r = v.find("Require"); r && r->is_array())
        for (const json::Value& req : r->items) {
            const json::Value* indirect = req.find("Indirect");
            reading += text_at(&req, "Path") + "@" + text_at(&req, "Version") + (indirect && indirect->boolean ? "!" : "") + " ";
        }
    reading += "replaces=";
    if (const json::Value* r = v.find("Replace"); r && r->is_array())
        for (const json::Value& rep : r->items)
            reading += text_at(rep.find("Old"), "Path") + "=>" + text_at(rep.find("New"), "Path") + " ";
    return reading;
}

std::string our_reading(const std::string& text) {
    ModFile f = parse_go_mod(text);
    // Any error at all makes the whole file "refused", just as the go command refuses a file
    // outright.
    if (!f.errors.empty()) return "refused";
    std::string reading = "module=" + f.module.value_or("") + " go=" + f.go.value_or("") + " requires=" + requirements(f);
    reading += "replaces=";
    for (const Replace& r : f.replaces) reading += r.old_path + "=>" + r.new_path + " ";
    return reading;
}

// Lines the installed go command reads as today's does (no toolchain or
// godebug lines, two-part go versions), valid and not, in random files.
TEST(GoMod, AgreesWithTheGoCommand) {
    if (testing::ScratchDir::run("go version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no go command";
    // The pool mixes valid and invalid lines. "require (" and ")" can land in any order after
    // shuffling, so unbalanced and stray blocks occur.
    const std::vector<std::string> pool{
        "go 1.19", "go 1.x", "go 1.18", "require b.com/x v1.2.3", "require c.com/x v1.2.3 // indirect",
        "require (\n\tc.com/y v0.1.0\n\td.com/z v2.0.0+incompatible // indirect\n)", "require b.com/x",
        "require e.com/x master", "require \"h.com/q r\" v1.0.0", "require `b.com/raw` v1.0.0", "require ()",
        "require (", ")", "exclude e.com/w v1.0.0", "exclude e.com/w", "replace f.com/v => ../v",
        "replace g.com/v v1.0.0 => k.com/v v1.1.0", "replace m.com/v => n.com/v", "retract v0.9.0",
        "retract [v0.1.0, v0.2.0]", "retract [v1.0.0 v1.1.0]", "// comment", "", "frob x", "/* c */",
        "module other", "require p.com/x v1.0.0 // indirect; why", "require q.com/\"x v1.0.0",
        "require \"r.com/\\u00e9\" v1.0.0", "require s.com/x v1.0.0-rc.01",
    };
    const std::vector<std::string> fixed{
        "module example.com/app\ngo 1.19\nrequire (\n\tb.com/x v1.2.3 // indirect\n)\n",
        "module \"example.com/q\"\n",
        "module `example.com/raw`\n",
        "module a b\n",
        "module a\nrequire (\nb.com/x v1.0.0\n",
    };
    // The seed comes from the environment and is printed with each mismatch, so a failing run can
    // be replayed.
    unsigned seed = testing::seed_from_env();
    std::mt19937 rng(seed);
    std::vector<std::string> texts = fixed;
    for (int i = 0; i < 40; ++i) {
        std::vector<std::string> lines = pool;
        std::shuffle(lines.begin(), lines.end(), rng);
        // The shuffled copy is cut to its first 1 to 5 lines, so a text never repeats a pool line.
        lines.resize(1 + rng() % 5);
        // When rng() % 8 is zero, one text in eight on average, the file starts with the quoted
        // module line and its trailing comment.
        std::string text = rng() % 8 ? "module example.com/m\n" : "module \"example.com/m\" // quoted\n";
        for (const std::string& line : lines) text += line + "\n";
        texts.push_back(text);
    }
    for (const std::string& text : texts) EXPECT_EQ(our_reading(text), go_reading(text)) << "seed " << seed << "\n" << text;
}

}  // namespace
}  // namespace tolvane::go
