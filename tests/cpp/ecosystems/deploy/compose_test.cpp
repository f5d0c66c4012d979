/*
 * Checks `parse_compose`, which reads Compose YAML into services with their build context,
 * Dockerfile, target, image, command and ports. Paths resolve against the file's directory and
 * must stay inside the scan root. `read` runs it with a fresh Work budget.
 */
#include "ecosystems/deploy/compose.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/work/work.h"

namespace tolvane::deploy {
namespace {

Compose read(std::string_view text, std::string_view dir = "") {
    Work work;
    return parse_compose(text, dir, work);
}

TEST(Compose, ServicesWithTheirBuildCommandAndPorts) {
    Compose c = read(R"(
x-common: &common
  restart: always
services:
  api:
    <<: *common
    build: ./api
    command: uvicorn main:app --host 0.0.0.0
    ports: ["8080:8000", "127.0.0.1:9000:9001/tcp", 7000, "6000-6005:6000-6005", {target: 5000, published: 80}, "8000"]
  web:
    build:
      context: frontend
      dockerfile: docker/Dockerfile.prod
      target: runtime
    command: ["node", "server.js"]
  db:
    image: postgres:16
  remote:
    build: https://github.com/org/repo.git#main
  outside:
    build: ../elsewhere
  absolute:
    build: {context: /srv/app}
  inline:
    build: {context: ., dockerfile_inline: "FROM x"}
  dotted:
    build: .
    command: null
)");
    // The anchor merged by "<<" and the extra x-common key must not break parsing.
    ASSERT_TRUE(c.error.empty()) << c.error;
    ASSERT_EQ(c.services.size(), 8u);
    const ComposeService& api = c.services[0];
    EXPECT_EQ(api.name, "api");
    EXPECT_TRUE(api.builds);
    EXPECT_EQ(api.context, "api");
    EXPECT_EQ(api.dockerfile, "api/Dockerfile");
    EXPECT_EQ(api.command, (Command{"uvicorn main:app --host 0.0.0.0", std::nullopt}));
    // Only container ports are kept: 8080:8000 gives 8000, the host-bound form gives 9001, and the
    // long form gives its target 5000. The range is dropped and the repeated 8000 appears once,
    // sorted.
    EXPECT_EQ(api.ports, (std::vector<uint16_t>{5000, 7000, 8000, 9001}));
    const ComposeService& web = c.services[1];
    EXPECT_EQ(web.context, "frontend");
    EXPECT_EQ(web.dockerfile, "frontend/docker/Dockerfile.prod");
    EXPECT_EQ(web.target, "runtime");
    EXPECT_EQ(web.command, (Command{"node server.js", std::vector<std::string>{"node", "server.js"}}));
    EXPECT_FALSE(c.services[2].builds);
    EXPECT_EQ(c.services[2].image, "postgres:16");
    // A remote URL, a path leaving the root and an absolute path still count as building, but give
    // no context or Dockerfile.
    for (size_t i : {3, 4, 5}) {
        EXPECT_TRUE(c.services[i].builds) << c.services[i].name;
        EXPECT_FALSE(c.services[i].context) << c.services[i].name;
        EXPECT_FALSE(c.services[i].dockerfile) << c.services[i].name;
    }
    EXPECT_EQ(c.services[6].context, "");
    // dockerfile_inline means no Dockerfile path is reported.
    EXPECT_FALSE(c.services[6].dockerfile);
    EXPECT_EQ(c.services[7].context, "");
    // An explicit null command is no command.
    EXPECT_FALSE(c.services[7].command);
}

TEST(Compose, PathsAreRelativeToTheFileAndStayInsideTheRoot) {
    // Columns are the file's directory, the build context and the context read, or "-" where none
    // is given. "deploy" with ".." reaches the root "", with "../.." it leaves it. Variables, "~",
    // scp-style and drive-letter paths are all refused.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"deploy", "..", ""},
        {"deploy", "../api", "api"},
        {"deploy", "../..", "-"},
        {"a/b", "./c/../d", "a/b/d"},
        {"", "${APP_DIR:-.}", "-"},
        {"", "~/app", "-"},
        {"", "git@github.com:org/repo.git", "-"},
        {"", "C:\\app", "-"},
    };
    for (auto [dir, context, expected] : cases) {
        Compose c = read(std::string("services:\n  s:\n    build: '") + context + "'\n", dir);
        ASSERT_EQ(c.services.size(), 1u);
        EXPECT_EQ(c.services[0].context.value_or("-"), expected) << dir << " " << context;
    }
}

TEST(Compose, ManyPortsAreSettledOnce) {
    std::string text = "services:\n  s:\n    ports: [";
    // 100001 entries cycling through 1..60000; the final 80 is also a repeat, so 60000 distinct
    // ports remain.
    for (int i = 0; i < 100000; ++i) text += std::to_string(1 + i % 60000) + ", ";
    Compose c = read(text + "80]\n");
    ASSERT_EQ(c.services.size(), 1u);
    EXPECT_EQ(c.services[0].ports.size(), 60000u);
    EXPECT_TRUE(std::is_sorted(c.services[0].ports.begin(), c.services[0].ports.end()));
}

TEST(Compose, WhatIsNotAServiceMapIsNoService) {
    // Empty text, a null or non-map services value, non-map service entries and non-map documents
    // give no services and no error.
    for (const char* text : {"", "services:\n", "services: [a, b]\n", "services:\n  a: 1\n  b: [x]\n", "- a\n", "x"}) {
        Compose c = read(text);
        EXPECT_TRUE(c.error.empty()) << text;
        EXPECT_TRUE(c.services.empty()) << text;
    }
    Compose broken = read("services:\n  a: [\n");
    EXPECT_TRUE(broken.services.empty());
    EXPECT_EQ(broken.error.substr(0, 7), "line 3,") << broken.error;
}

}  // namespace
}  // namespace tolvane::deploy
