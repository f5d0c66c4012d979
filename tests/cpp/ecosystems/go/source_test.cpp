/*
 * Tests how Go source files are read. builds_by_default decides whether some platform's default
 * build takes a file, given its name and build-constraint lines. read_source finds the package
 * clause and a top-level func main. Each call draws on a Work budget. A spent budget makes a file
 * count as built, and expressions over the term limit are not evaluated.
 */
#include "ecosystems/go/source.h"

#include <gtest/gtest.h>

#include <string>

#include "ecosystems/go/constraint.h"

namespace tolvane::go {
namespace {

// A file builds if some GOOS/GOARCH pair with default tags satisfies it. cgo may be on or off but
// not both, gc and current go1.N tags hold, and gccgo and custom tags like ignore or integration
// never do. Implied tags count too: android implies linux, ios implies darwin, and unix covers the
// unix-like systems.
TEST(BuildConstraints, SomePlatformsDefaultBuild) {
    // file name; text; whether some GOOS/GOARCH's default build takes it
    struct Case {
        std::string_view name, text;
        bool builds;
    };
    // Only //go:build lines in the header count: after leading comments, before the package
    // clause, and outside block comments. Two such lines, an empty expression or a malformed one
    // exclude the file, and a //go:build line overrides +build lines. A _GOOS or _GOOS_GOARCH name
    // suffix also constrains, but not in a _test name or when arch comes last.
    const Case cases[] = {
        {"main.go", "package main\n", true},
        {"gen.go", "//go:build ignore\n\npackage main\n", false},
        {"gen.go", "//go:build ignore\npackage main\n", false},
        {"gen.go", "// Copyright\n\n//go:build ignore\n// +build ignore\n\npackage main\n", false},
        {"gen.go", "/* header */\n//go:build ignore\npackage main\n", false},
        {"main.go", "package main\n\n//go:build ignore\n", true},  // below the package clause: a plain comment
        {"main.go", "/*\n//go:build ignore\n*/\npackage main\n", true},
        {"main.go", "//go:build\n\npackage main\n", false},
        {"main.go", "//go:builds ignore\n\npackage main\n", true},
        {"main.go", "//go:build linux\n//go:build windows\n\npackage main\n", false},
        {"main.go", "//go:build !!linux\n\npackage main\n", false},
        {"main.go", "//go:build linux &&\n\npackage main\n", false},
        {"main.go", "//go:build linux || windows\n\npackage main\n", true},
        {"main.go", "//go:build windows\n\npackage main\n", true},
        {"main.go", "//go:build linux && windows\n\npackage main\n", false},
        {"main.go", "//go:build android && linux\n\npackage main\n", true},
        {"main.go", "//go:build ios && !darwin\n\npackage main\n", false},
        {"main.go", "//go:build unix && !linux && !darwin\n\npackage main\n", true},
        {"main.go", "//go:build !unix && !windows && !plan9 && !js && !wasip1\n\npackage main\n", false},
        {"main.go", "//go:build !unix && !windows\n\npackage main\n", true},
        {"main.go", "//go:build amd64 && arm64\n\npackage main\n", false},
        {"main.go", "//go:build !amd64\n\npackage main\n", true},
        {"main.go", "//go:build cgo && !cgo\n\npackage main\n", false},
        {"main.go", "//go:build cgo\n\npackage main\n", true},
        {"main.go", "//go:build !cgo\n\npackage main\n", true},
        {"main.go", "//go:build gc && go1.21\n\npackage main\n", true},
        {"main.go", "//go:build !go1.18\n\npackage main\n", false},
        {"main.go", "//go:build gccgo\n\npackage main\n", false},
        {"main.go", "//go:build integration\n\npackage main\n", false},
        {"main.go", "//go:build !integration\n\npackage main\n", true},
        {"main.go", "//go:build (linux || darwin) && (arm64 || amd64) && !tools\n\npackage main\n", true},
        {"main.go", "//go:build ((linux)\n\npackage main\n", false},
        // Without //go:build, +build lines above the last blank line before the code.
        {"main.go", "// +build ignore\n\npackage main\n", false},
        {"main.go", "// +build ignore\npackage main\n", true},
        {"main.go", "//+build ignore\n\npackage main\n", false},
        {"main.go", "// +buildignore\n\npackage main\n", true},
        {"main.go", "// +build\n\npackage main\n", false},
        {"main.go", "// +build linux,!linux darwin\n\npackage main\n", true},
        {"main.go", "// +build linux,!linux\n\npackage main\n", false},
        {"main.go", "// +build linux\n// +build windows\n\npackage main\n", false},
        {"main.go", "// +build li$nux\n\npackage main\n", true},  // a line the go command cannot read counts for nothing
        {"main.go", "//go:build linux\n// +build ignore\n\npackage main\n", true},
        // File name suffixes.
        {"main_windows.go", "package main\n", true},
        {"main_windows_arm64.go", "package main\n", true},
        {"main_windows.go", "//go:build linux\n\npackage main\n", false},
        {"main_linux.go", "//go:build android\n\npackage main\n", true},
        {"main_zos.go", "package main\n", false},
        {"windows.go", "//go:build linux\n\npackage main\n", true},
        {"main_windows_test.go", "//go:build linux\n\npackage main\n", false},
        {"main_amd64_windows.go", "//go:build linux\n\npackage main\n", false},  // the last element alone constrains
        {"main_not.windows.go", "//go:build linux\n\npackage main\n", true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh Work, so one case's spending cannot exhaust another's budget.
        Work work;
        EXPECT_EQ(builds_by_default(c.name, c.text, work), c.builds) << c.name << ": " << c.text;
    }
}

TEST(BuildConstraints, LongExpressionsAreBoundedWork) {
    // Terms over the limit are left to the build; below it, work is charged.
    std::string many = "//go:build ";
    // This builds "t0 || t1 || ..." with kMaxConstraintTerms + 10 terms. None is a known tag, so a
    // full evaluation would exclude the file. It builds instead, which shows the over-limit
    // expression was left unevaluated.
    for (size_t i = 0; i < kMaxConstraintTerms + 10; ++i) many += (i ? " || t" : "t") + std::to_string(i);
    Work work;
    EXPECT_TRUE(builds_by_default("a.go", many + "\n\npackage main\n", work));

    std::string every = "//go:build ";
    const char* names[] = {"aix", "android", "darwin", "dragonfly", "freebsd", "illumos", "ios", "js", "linux", "netbsd",
                           "openbsd", "plan9", "solaris", "wasip1", "windows", "386", "amd64", "arm", "arm64",
                           "loong64", "mips", "mips64", "mips64le", "mipsle", "ppc64", "ppc64le", "riscv64", "s390x",
                           "wasm"};
    // Every listed GOOS and GOARCH is negated, then the expression ends in cgo && !cgo, so it is
    // false on every platform and forces a full search.
    for (const char* n : names) every += std::string("!") + n + " && ";
    every += "cgo && !cgo";
    Work counted;
    EXPECT_FALSE(builds_by_default("a.go", every + "\n\npackage main\n", counted));
    // limit() minus left() is what the evaluation spent. It must be positive but below 2^20.
    uint64_t used = counted.limit() - counted.left();
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, uint64_t{1} << 20);

    // A spent budget stops evaluating and counts the file.
    Work spent({}, 10);
    // The same unsatisfiable expression now yields true, because running out mid-evaluation counts
    // the file instead of dropping it.
    EXPECT_TRUE(builds_by_default("a.go", every + "\n\npackage main\n", spent));
}

// The package clause is found past leading comments and bytes. has_main needs a top-level func
// main that is neither a method nor generic, found by tokens, so a declaration split across lines
// counts. Comments, strings, raw strings, runes, function literals, struct fields and longer names
// do not count. An unterminated interpreted string stops at its line, but an unterminated raw
// string or block comment swallows the rest. Without a valid package clause, the package is empty.
TEST(GoSource, PackageClauseAndTopLevelMain) {
    // text; package; whether it declares func main at top level
    struct Case {
        std::string_view text, package;
        bool main;
    };
    const Case cases[] = {
        {"package main\n\nfunc main() {}\n", "main", true},
        {"\xEF\xBB\xBF// doc\n/* more */ package main\nimport \"fmt\"\nfunc main() { fmt.Println() }\n", "main", true},
        {"package main\nimport (\n\t\"fmt\"\n\tx \"example.com/x\"\n)\nfunc\nmain\n(\n)\n{}\n", "main", true},
        {"package lib\n\nfunc main() {}\n", "lib", false},
        {"package main\n\nfunc (s *Server) main() {}\n", "main", false},
        {"package main\n\nfunc run() { main := func() {}; main() }\n", "main", false},
        {"package main\n\nvar f = func() { func main() {} }\n", "main", false},
        {"package main\n\ntype T struct{ main func() }\n", "main", false},
        {"package main\n\nfunc mainly() {}\n", "main", false},
        {"package main\n\nfunc main[T any]() {}\n", "main", false},
        {"package main\n\n// func main() {}\n", "main", false},
        {"package main\n\n/* func main() {} */\n", "main", false},
        {"package main\n\nconst s = \"func main() {\"\n", "main", false},
        {"package main\n\nconst s = `\n}\nfunc main() {\n`\n", "main", false},
        {"package main\n\nvar r = '{'\nfunc main() {}\n", "main", true},
        {"package main\n\nvar r = '\\''\nvar b = \"\\\"{\"\nfunc main() {}\n", "main", true},
        {"package main\n\nfunc init() { if x { } }\nfunc main() {}\n", "main", true},
        {"package main\n\nvar s = \"unterminated\nfunc main() {}\n", "main", true},
        {"package main\n\nvar s = `unterminated\nfunc main() {}\n", "main", false},
        {"package main\n\n/* unterminated\nfunc main() {}\n", "main", false},
        {"package main\n\nvar x = 0x1func main() {}\n", "main", false},
        {"// no package clause\nfunc main() {}\n", "", false},
        {"package\n", "", false},
        {"package 5\n", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        Work work;
        SourceFacts f = read_source("main.go", c.text, work);
        // None of these texts has a constraint, and the name is main.go, so every case must build.
        EXPECT_TRUE(f.builds) << c.text;
        EXPECT_EQ(f.package, c.package) << c.text;
        EXPECT_EQ(f.has_main, c.main) << c.text;
    }
}

TEST(GoSource, ExcludedFilesAreNotRead) {
    Work work;
    // The file is excluded, so has_main stays false even though func main is present.
    SourceFacts f = read_source("tool.go", "//go:build ignore\n\npackage main\n\nfunc main() {}\n", work);
    EXPECT_FALSE(f.builds);
    EXPECT_FALSE(f.has_main);
}

}  // namespace
}  // namespace tolvane::go
