/*
 * Checks parse_platform_file on the hosting configuration files it recognises by name: fly.toml,
 * render.yaml, railway.json and railway.toml, app.json, vercel.json, netlify.toml and
 * nixpacks.toml. Each file becomes a PlatformFile with a source label, an error string and
 * services holding build and start commands, extra processes, ports, roots and Dockerfile paths.
 * Paths read from a file are normalised and resolved against the directory the file sits in.
 */
#include "ecosystems/deploy/platforms.h"

#include <gtest/gtest.h>

#include "support/work/work.h"

namespace tolvane::deploy {
namespace {

// dir is the file's directory in the repository; paths read from the file are resolved against it,
// as svc/Dockerfile.prod shows.
PlatformFile read(std::string_view name, std::string_view text, std::string_view dir = "") {
    Work work;
    return parse_platform_file(name, dir, text, work);
}

// A Command with no argv is the shell form, which plain string commands in these files are
// expected to take.
Command shell(std::string text) { return Command{std::move(text), std::nullopt}; }

// The start process is the one http_service serves: the one named app by default, or the one its
// processes list names. The other processes stay in processes, and ports merge http_service and
// services into one sorted list without the repeated 8000.
TEST(Platforms, FlyNamesItsWebProcessByTheHttpService) {
    PlatformFile f = read("fly.toml", R"(
app = "x"
[build]
dockerfile = "Dockerfile.prod"
[processes]
app = "gunicorn app:app"
worker = "celery -A app worker"
[http_service]
internal_port = 8000
[[services]]
internal_port = 9000
[[services]]
internal_port = 8000
)", "svc");
    ASSERT_TRUE(f.error.empty()) << f.error;
    EXPECT_EQ(f.source, "fly");
    ASSERT_EQ(f.services.size(), 1u);
    const PlatformService& s = f.services[0];
    EXPECT_EQ(s.dockerfile, "svc/Dockerfile.prod");
    EXPECT_EQ(s.start, (Process{"app", shell("gunicorn app:app")}));
    EXPECT_EQ(s.processes, (std::vector<Process>{{"worker", shell("celery -A app worker")}}));
    EXPECT_EQ(s.ports, (std::vector<uint16_t>{8000, 9000}));

    PlatformFile g = read("fly.toml", "[processes]\nweb = 'a'\napp = 'b'\n[http_service]\nprocesses = ['web']\n");
    EXPECT_EQ(g.services[0].start, (Process{"web", shell("a")}));
    EXPECT_EQ(g.services[0].processes, (std::vector<Process>{{"app", shell("b")}}));
    // Without process groups the image's own command runs.
    EXPECT_FALSE(read("fly.toml", "[http_service]\ninternal_port = 8080\n").services[0].start);
}

// Each list entry is a service whose start Process is named after its type. Leading ./ is dropped
// from paths, a rootDir that climbs out of the repository leaves root empty, and an entry that is
// not a mapping yields no service.
TEST(Platforms, RenderDescribesEachService) {
    PlatformFile f = read("render.yaml", R"(
services:
  - type: web
    name: api
    runtime: python
    rootDir: backend
    buildCommand: pip install -r requirements.txt
    startCommand: gunicorn app:app
  - type: worker
    name: jobs
    runtime: docker
    dockerfilePath: ./jobs/Dockerfile
    dockerContext: ./jobs
    dockerCommand: ./run-worker
  - type: web
    name: escape
    rootDir: ../../etc
  - not a service
)");
    ASSERT_TRUE(f.error.empty()) << f.error;
    ASSERT_EQ(f.services.size(), 3u);
    EXPECT_EQ(f.services[0].name, "api");
    EXPECT_EQ(f.services[0].root, "backend");
    EXPECT_EQ(f.services[0].build, shell("pip install -r requirements.txt"));
    EXPECT_EQ(f.services[0].start, (Process{"web", shell("gunicorn app:app")}));
    EXPECT_EQ(f.services[1].type, "worker");
    EXPECT_EQ(f.services[1].dockerfile, "jobs/Dockerfile");
    EXPECT_EQ(f.services[1].docker_context, "jobs");
    EXPECT_EQ(f.services[1].start, (Process{"worker", shell("./run-worker")}));
    EXPECT_FALSE(f.services[2].root);
}

// railway.json and railway.toml carry the same fields and must give the same service.
TEST(Platforms, TheOtherFilesFields) {
    PlatformFile railway_json = read("railway.json",
        R"({"build": {"builder": "NIXPACKS", "buildCommand": "npm run build", "dockerfilePath": "ops/Dockerfile"},
            "deploy": {"startCommand": "npm start"}})");
    PlatformFile railway_toml = read("railway.toml",
        "[build]\nbuildCommand = 'npm run build'\ndockerfilePath = 'ops/Dockerfile'\n[deploy]\nstartCommand = 'npm start'\n");
    for (const PlatformFile* f : {&railway_json, &railway_toml}) {
        ASSERT_TRUE(f->error.empty()) << f->error;
        EXPECT_EQ(f->source, "railway");
        EXPECT_EQ(f->services[0].build, shell("npm run build"));
        EXPECT_EQ(f->services[0].dockerfile, "ops/Dockerfile");
        EXPECT_EQ(f->services[0].start, (Process{"web", shell("npm start")}));
    }

    // app.json scripts become named processes: a string is shell form, a list is exec form whose
    // text joins its words with spaces, and an object is skipped.
    PlatformFile app = read("app.json", R"({"name": "x", "scripts": {"postdeploy": "python manage.py migrate", "pr-predestroy": ["a", "b"], "bad": {"x": "y"}}})");
    EXPECT_EQ(app.source, "app-json");
    EXPECT_EQ(app.services[0].processes,
              (std::vector<Process>{{"postdeploy", shell("python manage.py migrate")},
                                    {"pr-predestroy", Command{"a b", std::vector<std::string>{"a", "b"}}}}));

    // outputDirectory is resolved against the file's directory, web.
    PlatformFile vercel = read("vercel.json", R"({"buildCommand": "vite build", "outputDirectory": "dist"})", "web");
    EXPECT_EQ(vercel.services[0].build, shell("vite build"));
    EXPECT_EQ(vercel.services[0].output_directory, "web/dist");

    // Netlify's publish is relative to base, so it becomes site/public.
    PlatformFile netlify = read("netlify.toml", "[build]\nbase = 'site'\ncommand = 'hugo'\npublish = 'public'\n");
    EXPECT_EQ(netlify.services[0].root, "site");
    EXPECT_EQ(netlify.services[0].build, shell("hugo"));
    EXPECT_EQ(netlify.services[0].output_directory, "site/public");

    PlatformFile nix = read("nixpacks.toml", "[start]\ncmd = 'python main.py'\n");
    EXPECT_EQ(nix.services[0].start, (Process{"web", shell("python main.py")}));
}

// platform_source names the platform for a known file name and is empty for any other. A file that
// fails to parse sets error and yields no services.
TEST(Platforms, NamesAndReadingErrors) {
    EXPECT_EQ(platform_source("railway.toml"), "railway");
    EXPECT_EQ(platform_source("app.json"), "app-json");
    EXPECT_FALSE(platform_source("package.json"));
    const std::pair<const char*, const char*> broken[] = {
        {"fly.toml", "[processes\n"}, {"app.json", "{"}, {"render.yaml", "services: [\n"}, {"nixpacks.toml", "a = "}};
    for (auto [name, text] : broken) {
        PlatformFile f = read(name, text);
        EXPECT_FALSE(f.error.empty()) << name;
        EXPECT_TRUE(f.services.empty()) << name;
    }
    // A document that is not a table says nothing.
    EXPECT_TRUE(read("vercel.json", "[1, 2]").services.empty());
    EXPECT_TRUE(read("render.yaml", "just text").services.empty());
}

}  // namespace
}  // namespace tolvane::deploy
