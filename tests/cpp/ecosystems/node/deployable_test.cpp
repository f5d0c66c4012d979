/*
 * Table test of runs_library_packager: a packager name matches as a whole command word, even after
 * a path, a runner such as npx or a separator like && or ;, but never inside a longer word. Empty
 * or separator-only commands match nothing.
 */
#include "ecosystems/node/deployable.h"

#include <gtest/gtest.h>

namespace tolvane::node {
namespace {

TEST(NodeDeployable, LibraryPackagers) {
    struct Case {
        const char* command;
        bool expected;
    };
    const Case cases[] = {
        {"tsup", true},
        {"vite build && svelte-package -o dist", true},
        {"rm -rf dist;unbuild", true},
        {"(cd src && ./node_modules/.bin/tsup)", true},
        {"npx tsup src/index.ts --dts", true},
        {"tsup-node", false},
        {"tsupx && unbuilder", false},
        {"echo svelte-packages", false},
        {"vite build", false},
        {"", false},
        {" \t&&|;()", false},
    };
    for (const Case& c : cases) EXPECT_EQ(runs_library_packager(c.command), c.expected) << c.command;
}

}  // namespace
}  // namespace tolvane::node
