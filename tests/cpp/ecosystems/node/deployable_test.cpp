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

TEST(NodeDeployable, ProcfileAndDockerfileStarts) {
    struct Case {
        const char* text;
        bool procfile;
        bool dockerfile;
    };
    const Case cases[] = {
        {"web: node server.js\n", true, false},
        {"release: migrate\r\n web :npm start\r\n", true, false},
        {"web:\nworker: node w.js\n", false, false},
        {"webapp: node a.js", false, false},
        {"FROM node:20\nCMD [\"node\", \"a.js\"]\n", false, true},
        {"FROM node:20\n  entrypoint node .", false, true},
        {"CMD[\"node\"]", false, true},
        {"# CMD node a.js\nRUN echo CMD\nFROM x", false, false},
        {"CMDX node", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(procfile_starts(c.text), c.procfile) << c.text;
        EXPECT_EQ(dockerfile_starts(c.text), c.dockerfile) << c.text;
    }
}

}  // namespace
}  // namespace tolvane::node
