/*
 * Checks that parse_dockerfile turns Dockerfile text into stages whose image, name, base stage,
 * working directory, environment, ports, copies and start command match what a build would use.
 * Every test parses through read, which gives each parse its own Work. started then picks the
 * built stage with built_stage and renders start_command as one short string, so each table case
 * compares in a single EXPECT_EQ. context_path and official_image_pin are checked on parsed stages
 * and image names. The last two tests hold the parser to its size limits and to cancellation
 * through Work.
 */
#include "ecosystems/deploy/dockerfile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/work/work.h"

namespace tolvane::deploy {
namespace {

// Every parse gets a fresh default Work, so no polling state or cancellation carries over from one
// case to the next.
Dockerfile read(std::string_view text) {
    Work work;
    return parse_dockerfile(text, work);
}

// The command the built stage runs, as "exec: a|b" or "shell: text", or "none".
std::string started(std::string_view text, std::string_view target = {}) {
    // An empty target selects the last stage, as the multi-stage cases show; a named target
    // matches a stage name without regard to case, since "WEB" finds the stage declared as web.
    Dockerfile file = read(text);
    const Stage* stage = built_stage(file, target);
    // "no stage" covers both a file with no FROM and a target that names no stage, as in the
    // "missing" case.
    if (!stage) return "no stage";
    std::optional<Command> command = start_command(*stage);
    if (!command) return "none";
    // A command without argv is the shell form, whose text is the instruction's argument after
    // continuation lines are joined and the ends trimmed.
    if (!command->argv) return "shell: " + command->text;
    std::string out = "exec: ";
    // Exec-form arguments are joined with '|', so argv {"uvicorn", "main:app"} renders as "exec:
    // uvicorn|main:app".
    for (size_t i = 0; i < command->argv->size(); ++i) out += (i ? "|" : "") + (*command->argv)[i];
    // For the exec form the text must equal join_words of argv, so the two views of one command
    // never disagree.
    EXPECT_EQ(command->text, join_words(*command->argv));
    return out;
}

// Each case gives the file, an optional target and what started should return. An exec-form
// ENTRYPOINT takes a shell-form CMD as /bin/sh -c arguments, while a shell-form ENTRYPOINT ignores
// CMD entirely; the last CMD of a stage wins, and ONBUILD or HEALTHCHECK commands never count.
TEST(Dockerfile, TheBuiltStageCommand) {
    struct Case {
        const char* text;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"FROM python:3.12\nCMD [\"uvicorn\", \"main:app\", \"--port\", \"80\"]\n", "", "exec: uvicorn|main:app|--port|80"},
        {"FROM python\nCMD uvicorn main:app --port 80\n", "", "shell: uvicorn main:app --port 80"},
        {"from python\ncmd   gunicorn app:app   \n", "", "shell: gunicorn app:app"},
        {"FROM python\nCMD [\"echo\", \"a \\\"q\\\" \\u00e9\\n\"]\n", "", "exec: echo|a \"q\" \xc3\xa9\n"},
        // A single-quoted list is not JSON: it is a shell command.
        {"FROM python\nCMD ['a', 'b']\n", "", "shell: ['a', 'b']"},
        {"FROM python\nCMD [\"a\", 1]\n", "", "shell: [\"a\", 1]"},
        {"FROM python\nCMD gunicorn \\\n  --bind 0.0.0.0:80 \\\n  app:app\n", "", "shell: gunicorn   --bind 0.0.0.0:80   app:app"},
        // Comment lines and blank lines inside a continuation are dropped.
        {"FROM python\nCMD [\"a\", \\\n# note\n\n  \"b\"]\n", "", "exec: a|b"},
        {"FROM python\nCMD a\nCMD b\n", "", "shell: b"},
        {"FROM python\nENTRYPOINT [\"./run.sh\"]\nCMD [\"gunicorn\", \"app:app\"]\n", "", "exec: ./run.sh|gunicorn|app:app"},
        {"FROM python\nENTRYPOINT [\"tini\", \"--\"]\nCMD uvicorn m:app\n", "", "exec: tini|--|/bin/sh|-c|uvicorn m:app"},
        {"FROM python\nENTRYPOINT python serve.py\nCMD [\"--port\", \"80\"]\n", "", "shell: python serve.py"},
        {"FROM python\nENTRYPOINT [\"python\", \"serve.py\"]\n", "", "exec: python|serve.py"},
        {"FROM python\nCMD []\n", "", "none"},
        {"FROM python\nRUN pip install .\n", "", "none"},
        {"CMD [\"a\"]\n", "", "no stage"},
        // A health check's command is not the image's, however it is wrapped.
        {"FROM python\nCMD [\"serve\"]\nHEALTHCHECK --interval=5s \\\n  CMD curl -f http://localhost/\n", "", "exec: serve"},
        {"FROM python\nONBUILD CMD [\"x\"]\nCMD [\"serve\"]\n", "", "exec: serve"},
        // Multi-stage: the last stage is built, or the target.
        {"FROM node:20 AS web\nCMD [\"node\", \"a.js\"]\nFROM python:3.12 AS api\nCMD [\"uvicorn\", \"m:app\"]\n", "", "exec: uvicorn|m:app"},
        {"FROM node:20 AS web\nCMD [\"node\", \"a.js\"]\nFROM python:3.12 AS api\nCMD [\"uvicorn\", \"m:app\"]\n", "WEB", "exec: node|a.js"},
        {"FROM node:20 AS web\nFROM python AS api\n", "missing", "no stage"},
        // A stage built on an earlier one inherits its command.
        {"FROM python AS base\nCMD [\"serve\"]\nFROM base AS final\nRUN true\n", "", "exec: serve"},
        // An ENTRYPOINT drops the CMD its base stage set, not its own.
        {"FROM python AS base\nCMD [\"serve\"]\nFROM base\nENTRYPOINT [\"run\"]\n", "", "exec: run"},
        {"FROM python\nCMD [\"x\"]\nENTRYPOINT [\"run\"]\n", "", "exec: run|x"},
        // The escape directive makes the backtick the continuation.
        {"# escape=`\nFROM python\nCMD serve `\n  --port 80\n", "", "shell: serve   --port 80"},
        {"# escape=`\nFROM python\nCMD serve \\\nRUN x\n", "", "shell: serve \\"},
        // A directive after anything else is a comment.
        {"FROM python\n# escape=`\nCMD serve \\\n  --port 80\n", "", "shell: serve   --port 80"},
        {"\xEF\xBB\xBF" "FROM python\r\nCMD [\"serve\"]\r\n", "", "exec: serve"},
    };
    // Streaming c.text names the failing file in the message.
    for (const Case& c : cases) EXPECT_EQ(started(c.text, c.target), c.expected) << c.text;
}

// Lines inside a here-document body must not be read as instructions, so each case hides a decoy
// CMD in a body and expects the CMD that follows it.
TEST(Dockerfile, HereDocumentBodiesAreNotInstructions) {
    const std::pair<const char*, const char*> cases[] = {
        {"FROM python\nRUN <<EOF\nCMD [\"wrong\"]\nEOF\nCMD [\"right\"]\n", "exec: right"},
        {"FROM python\nRUN <<-EOF bash\n\tCMD wrong\n\tEOF\nCMD right\n", "shell: right"},
        {"FROM python\nCOPY <<'A' <<\"B\" /etc/\nCMD wrong\nA\nCMD wrong too\nB\nCMD right\n", "shell: right"},
        {"FROM python\nRUN python3 <<PY > /x\nCMD wrong\nPY\nCMD right\n", "shell: right"},
        // Quoted, in a JSON form or as a here-string, "<<" opens nothing.
        {"FROM python\nRUN echo \"<<EOF\"\nCMD right\n", "shell: right"},
        {"FROM python\nRUN [\"<<EOF\"]\nCMD right\n", "shell: right"},
        {"FROM python\nRUN cat <<<EOF\nCMD right\n", "shell: right"},
        // CMD takes no here-document.
        {"FROM python\nCMD <<EOF\nCMD right\n", "shell: right"},
        // An unterminated body runs to the end of the file.
        {"FROM python\nCMD right\nRUN <<EOF\nCMD wrong\n", "shell: right"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(started(text), expected) << text;
}

// Global ARGs declared before the first FROM are substituted into image names: PY feeds BASE,
// which becomes stage 0's image.
TEST(Dockerfile, StagesNameTheirImagesWithGlobalArguments) {
    Dockerfile file = read(
        "ARG PY=3.12\nARG UNSET\nARG BASE=python:${PY}-slim\n"
        "FROM --platform=$BUILDPLATFORM ${BASE} AS Build\n"
        "FROM python:${UNSET}-slim\n"
        "FROM node:${NODE:-20}-alpine AS web\n"
        "FROM build\n"
        "FROM scratch\n");
    // Five FROM lines give five stages, indexed in file order.
    ASSERT_EQ(file.stages.size(), 5u);
    EXPECT_EQ(file.stages[0].image, "python:3.12-slim");
    // Stage names are stored in lower case, so "AS Build" becomes "build" and the later "FROM
    // build" resolves to it.
    EXPECT_EQ(file.stages[0].name, "build");
    EXPECT_TRUE(file.stages[0].image_known);
    // An ARG without a value leaves the reference unexpanded, and image_known is false to flag
    // that the written image is not the real one.
    EXPECT_EQ(file.stages[1].image, "python:${UNSET}-slim");
    EXPECT_FALSE(file.stages[1].image_known);
    // NODE is never declared, so the :-20 default applies.
    EXPECT_EQ(file.stages[2].image, "node:20-alpine");
    // A FROM naming an earlier stage records that stage's index as base.
    EXPECT_EQ(file.stages[3].base, 0u);
    EXPECT_EQ(file.stages[4].image, "scratch");
    EXPECT_EQ(file.stages[4].line, 8u);
    // scratch is an image, not an earlier stage, so base stays empty.
    EXPECT_FALSE(file.stages[4].base);
}

// WORKDIR is resolved with ENV and ARG values as they stand where it is written, and stored
// without the leading slash; nullopt, shown as "?", means the path cannot be told.
TEST(Dockerfile, VariablesAreSubstitutedWhereTheirValueIsWritten) {
    struct Case {
        const char* body;       // after FROM x
        const char* workdir;    // "?" when it cannot be told
    };
    // Relative WORKDIRs join onto the previous one, so /app, then src, then ../lib resolves to
    // app/lib. ${E-/y} substitutes only when E is unset, so an empty E leaves /x, while ${E:-/y}
    // also replaces an empty value.
    const Case cases[] = {
        {"", ""},
        {"WORKDIR /app", "app"},
        {"WORKDIR /app\nWORKDIR src\nWORKDIR ../lib", "app/lib"},
        {"ENV HOME=/srv\nWORKDIR $HOME/app", "srv/app"},
        {"ENV HOME /srv/my app\nWORKDIR ${HOME}", "srv/my app"},
        {"ARG DIR=/code\nWORKDIR ${DIR}", "code"},
        {"ARG DIR=/code\nENV DIR=/env\nWORKDIR $DIR", "env"},
        {"ARG DIR\nWORKDIR $DIR", "?"},
        {"WORKDIR $NEVER_SET", "?"},
        {"WORKDIR ${NEVER_SET:-/fallback}", "fallback"},
        {"ENV E=\nWORKDIR /x${E:-/y}", "x/y"},
        {"ENV E=\nWORKDIR /x${E-/y}", "x"},
        {"ENV E=1\nWORKDIR /x${E:+/y}", "x/y"},
        {"WORKDIR /x${E:+/y}", "x"},
        {"WORKDIR ${E%%suffix}", "?"},
        {"WORKDIR \"/quoted dir\"", "quoted dir"},
        {"WORKDIR '/lit$HOME'", "lit$HOME"},
        {"WORKDIR /a\\$HOME", "a$HOME"},
        // Values of one ENV see the variables as they were before it.
        {"ENV A=/one\nENV A=/two B=$A\nWORKDIR $B", "one"},
        // A variable unknown once stays unknown below.
        {"WORKDIR $NOPE\nWORKDIR sub", "?"},
        {"WORKDIR /x\nWORKDIR $NOPE\nWORKDIR /abs", "abs"},
    };
    for (const Case& c : cases) {
        // Each body follows a single FROM x line, so exactly one stage is expected.
        Dockerfile file = read(std::string("FROM x\n") + c.body + "\n");
        ASSERT_EQ(file.stages.size(), 1u) << c.body;
        const std::optional<std::string>& w = file.stages[0].workdir;
        // An unknown workdir renders as "?" so it shares one comparison with known ones.
        EXPECT_EQ(w ? *w : "?", c.workdir) << c.body;
    }
}

// Ports are kept sorted and unique: 80 is listed twice but kept once, $P expands to 9000, and the
// range 8000-8010, 0, 70000 and x are all left out. Stage 1 is built on stage a and adds 5000 to
// the ports it inherits.
TEST(Dockerfile, ExposedPorts) {
    Dockerfile file = read(
        "FROM python AS a\nARG P=9000\nEXPOSE 80 443/tcp 53/udp $P 8000-8010 0 70000 x 80\n"
        "FROM a\nEXPOSE 5000\n");
    ASSERT_EQ(file.stages.size(), 2u);
    EXPECT_EQ(file.stages[0].ports, (std::vector<uint16_t>{53, 80, 443, 9000}));
    EXPECT_EQ(file.stages[1].ports, (std::vector<uint16_t>{53, 80, 443, 5000, 9000}));
}

// official_image_pin gives a runtime and version only for library images on Docker Hub, written
// bare or under docker.io, index.docker.io or registry.docker.com, whose tag starts with a
// version; the tag is cut at its first '-', golang maps to go, and tags such as alpine or latest,
// other registries and user namespaces give nothing.
TEST(Dockerfile, OfficialImagesPinTheirRuntime) {
    const std::pair<const char*, const char*> cases[] = {
        {"python:3.12-slim", "python 3.12"},
        {"python:3.12.1", "python 3.12.1"},
        {"library/python:3.11-bookworm", "python 3.11"},
        {"docker.io/library/node:20.11.0-alpine3.19", "node 20.11.0"},
        {"docker.io/node:18", "node 18"},
        {"golang:1.22-alpine", "go 1.22"},
        {"ruby:3.3", "ruby 3.3"},
        {"php:8.3-fpm@sha256:abcd", "php 8.3"},
        {"golang:alpine", "-"},
        {"node:lts-alpine", "-"},
        {"python", "-"},
        {"python:latest", "-"},
        {"ghcr.io/library/python:3.12", "-"},
        {"myorg/python:3.12", "-"},
        {"registry.docker.com/library/ruby:3.4.4-slim", "ruby 3.4.4"},
        {"index.docker.io/php:8.3-fpm", "php 8.3"},
        {"ghcr.io/library/python:3.12", "-"},
        {"localhost:5000/python", "-"},
        {"pythonx:3.12", "-"},
        {"ubuntu:22.04", "-"},
    };
    for (auto [image, expected] : cases) {
        std::optional<ImagePin> pin = official_image_pin(image);
        EXPECT_EQ(pin ? pin->runtime + " " + pin->version : "-", expected) << image;
    }
}

// context_path maps a path in a stage's filesystem, written without the leading slash, back to the
// build-context path it was copied from, asking entry what exists in the context.
TEST(Dockerfile, ContainerPathsMapBackToTheContext) {
    Dockerfile file = read(
        "FROM node AS build\nWORKDIR /src\nCOPY frontend/ ./\nRUN npm run build\n"
        "FROM python\nWORKDIR /app\nCOPY requirements.txt .\nCOPY backend /app/backend\n"
        "COPY [\"main.py\", \"lib\", \"/app/\"]\nCOPY --from=build /src/dist /app/static\n"
        "COPY --from=python:3.12 /usr/lib /usr/lib\nCOPY ../outside /app/out\nADD https://x/y.tgz /app/y\n");
    // In the context tree "" is the root directory; entry reports every other path as Directory,
    // File or Missing.
    const std::set<std::string> dirs = {"", "frontend", "frontend/dist", "backend", "backend/api", "lib"};
    const std::set<std::string> files = {"requirements.txt", "main.py", "backend/api/main.py", "lib/x.py",
                                         "frontend/dist/index.html"};
    auto entry = [&](std::string_view p) {
        if (dirs.count(std::string(p))) return Entry::Directory;
        return files.count(std::string(p)) ? Entry::File : Entry::Missing;
    };
    // Stage 1 is the python stage. Copying a directory puts its contents at the destination, so
    // app/x.py traces to lib/x.py; a copy from the build stage follows that stage's own COPY, so
    // app/static/index.html reaches frontend/dist/index.html. Copies from an image, from outside
    // the context or from a URL map to nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"app/requirements.txt", "requirements.txt"},
        {"app/backend", "backend"},
        {"app/backend/api/main.py", "backend/api/main.py"},
        {"app/main.py", "main.py"},
        {"app/x.py", "lib/x.py"},  // lib's contents land in /app
        {"app/static/index.html", "frontend/dist/index.html"},
        {"app/static/missing.js", "-"},
        {"app/out", "-"},
        {"app/y", "-"},
        {"usr/lib/x", "-"},
        {"srv", "-"},
    };
    for (auto [path, expected] : cases) {
        std::optional<std::string> got = context_path(file, 1, path, entry);
        EXPECT_EQ(got ? *got : "-", expected) << path;
    }
    // COPY . . into /app maps every path under app straight onto the context root.
    std::optional<std::string> root = context_path(read("FROM x\nWORKDIR /app\nCOPY . .\n"), 0, "app/lib", entry);
    EXPECT_EQ(root, "lib");

    // A directory only filled by copies maps to where its entries come from, by the same names.
    const std::pair<const char*, const char*> filled[] = {
        {"FROM x\nCOPY backend/api/main.py /srv/code/api/\nWORKDIR /srv/code\n", "backend"},
        {"FROM x\nCOPY ./backend/api /srv/code/api\n", "backend"},
        {"FROM x\nCOPY backend/api/main.py /srv/code/server.py\n", "-"},
        {"FROM x\nCOPY lib/x.py /srv/code/lib/\n", ""},  // the context's own layout
        {"FROM x\nCOPY --from=build /out/api /srv/code/api\n", "-"},
    };
    // srv/code is never itself a copy target: it maps to a context directory only when the entries
    // copied into it keep the names they have there, so api/ points back at backend, while a
    // renamed file or a copy from another stage gives nothing.
    for (auto [text, expected] : filled) {
        std::optional<std::string> got = context_path(read(text), 0, "srv/code", entry);
        EXPECT_EQ(got ? *got : "-", expected) << text;
    }
}

// Hostile files: each is read with bounded work and memory.
TEST(Dockerfile, HostileFilesStayBounded) {
    // A thousand chained stages exceed kMaxStages, so parsing stops early and sets truncated.
    std::string stages;
    for (int i = 0; i < 1000; ++i)
        stages += "FROM s" + std::to_string(i) + " AS s" + std::to_string(i + 1) + "\nENV A" + std::to_string(i) + "=1\n";
    Dockerfile many = read(stages);
    EXPECT_EQ(many.stages.size(), kMaxStages);
    EXPECT_TRUE(many.truncated);
    // With the stage list cut short the built stage is unknown, so built_stage without a target
    // returns nullptr, while an early named stage is still found.
    EXPECT_EQ(built_stage(many), nullptr);
    EXPECT_NE(built_stage(many, "s1"), nullptr);

    // Forty doublings of a 32-character value would reach 32 * 2^40 characters; the value is
    // dropped instead, leaving A unknown and the workdir that uses it unset.
    std::string doubling = "FROM x\nENV A=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n";
    for (int i = 0; i < 40; ++i) doubling += "ENV A=$A$A\n";
    doubling += "WORKDIR /$A\n";
    Dockerfile d = read(doubling);
    ASSERT_EQ(d.stages.size(), 1u);
    EXPECT_FALSE(d.stages[0].workdir);
    EXPECT_FALSE(d.stages[0].env.at("A"));

    // A hundred thousand nested ${A:- defaults must give up rather than exhaust the stack or run
    // unbounded.
    std::string nested = "FROM x\nWORKDIR /";
    for (int i = 0; i < 100000; ++i) nested += "${A:-";
    nested += "x" + std::string(100000, '}') + "\n";
    EXPECT_FALSE(read(nested).stages[0].workdir);

    // Five thousand ENV pairs in one instruction are capped at kMaxStageEntries.
    std::string env = "FROM x\nENV";
    for (int i = 0; i < 5000; ++i) env += " K" + std::to_string(i) + "=v";
    EXPECT_EQ(read(env + "\n").stages[0].env.size(), kMaxStageEntries);

    // Two hundred thousand repeated flags still leave the single copy of a to /b.
    std::string flags = "FROM x\nCOPY";
    for (int i = 0; i < 200000; ++i) flags += " --link";
    EXPECT_EQ(read(flags + " a /b\n").stages[0].copies.size(), 1u);

    // Continuation lines are joined in full: the result is "shell: " (7 characters), "a", 2^20
    // spaces and 2^20 b's, with only the backslash and newline removed.
    std::string joined = "FROM x\nCMD a" + std::string(1 << 20, ' ') + "\\\n" + std::string(1 << 20, 'b') + "\n";
    EXPECT_EQ(started(joined).size(), 7u + 1 + (1 << 20) + (1 << 20));

    // Unclosed quotes and brackets leave the value unknown, never a crash.
    for (const char* body : {"WORKDIR \"/x", "WORKDIR '/x", "WORKDIR ${X", "WORKDIR ${", "WORKDIR ${:-x}"})
        EXPECT_FALSE(read(std::string("FROM x\n") + body).stages[0].workdir) << body;
}

// Work is given a check that always reports cancellation, and kPollInterval comment lines give the
// parser enough steps to poll it, so parse_dockerfile must throw Cancelled instead of returning.
TEST(Dockerfile, ReadingCanBeCancelled) {
    std::string text = "FROM x\n";
    for (size_t i = 0; i < Work::kPollInterval; ++i) text += "#\n";
    Work work([] { return true; });
    EXPECT_THROW(parse_dockerfile(text, work), Cancelled);
}

}  // namespace
}  // namespace tolvane::deploy
