/*
 * Checks how a Procfile's web process is read as a Python server command: deploy::parse_procfile
 * splits the text into processes, deploy::find_process picks the one named web, and server_command
 * pulls out the server, its wsgi or asgi kind, the module and attribute it serves, a factory flag
 * and a working directory. describe flattens that into one string, so each table row compares a
 * whole result at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "ecosystems/deploy/procfile.h"
#include "ecosystems/python/entrypoint/procfile.h"

namespace tolvane::python::entrypoint {
namespace {

// The server a Procfile's web process starts: "server kind
// module:attribute [factory] [in DIR]", or "" for nothing.
std::string describe(std::string_view procfile) {
    std::vector<deploy::Process> processes = deploy::parse_procfile(procfile);
    const deploy::Process* web = deploy::find_process(processes, "web");
    // With no web process, or a command in which no server is recognised, the result is empty,
    // which is how the table spells a rejection.
    std::optional<ServerCommand> c = web ? server_command(web->command.text) : std::nullopt;
    if (!c) return "";
    // For example "web: cd backend && gunicorn app:app" becomes "gunicorn wsgi app:app in
    // backend".
    std::string out = c->server + " " + c->kind + " " + c->module + ":" + c->attribute;
    if (c->is_factory) out += " factory";
    // The suffix is left off when workdir is empty, so commands without cd, --chdir or --app-dir
    // read as plain server lines.
    if (!c->workdir.empty()) out += " in " + c->workdir;
    return out;
}

// Only the first web process counts: when it is python app.py, a later web line with gunicorn is
// not used, and a name such as webapp does not match. A leading byte order mark, CRLF endings and
// a trailing # comment are tolerated, while a # inside quotes does not cut the line.
TEST(Procfile, WebServerCommand) {
    // expected is the describe string, or empty when no web server should be found.
    struct Case {
        const char* procfile;
        const char* expected;
    };
    // Rows the table pins down: a bare module gets gunicorn's application or hypercorn's app,
    // while uvicorn with no colon is rejected; cd and --app-dir join into one directory, as
    // src/api; a parent, variable or absolute directory rejects the whole command rather than only
    // dropping the suffix.
    const Case cases[] = {
        {"web: gunicorn app:app\n", "gunicorn wsgi app:app"},
        {"web: gunicorn flasky:app", "gunicorn wsgi flasky:app"},
        // Options with values never pass for the application.
        {"web: gunicorn -k gevent -b 0.0.0.0:5000 -w 4 app:app", "gunicorn wsgi app:app"},
        {"web: gunicorn --bind=0.0.0.0:$PORT --workers 3 pkg.wsgi:application --log-file -",
         "gunicorn wsgi pkg.wsgi:application"},
        {"web: gunicorn -c python:gconf main:app", "gunicorn wsgi main:app"},
        {"web: gunicorn -w4 -kgevent app:app", "gunicorn wsgi app:app"},
        {"web: gunicorn --preload app:app", "gunicorn wsgi app:app"},
        {"web: gunicorn -- app:app", "gunicorn wsgi app:app"},
        // Without ":" gunicorn serves `application`, hypercorn `app`.
        {"web: gunicorn mysite.wsgi --log-file -", "gunicorn wsgi mysite.wsgi:application"},
        {"web: hypercorn -b 0.0.0.0:$PORT main", "hypercorn asgi main:app"},
        {"web: uvicorn main", ""},
        // Factories: a call, or the server's own flag.
        {"web: gunicorn \"app:create_app()\"", "gunicorn wsgi app:create_app factory"},
        {"web: gunicorn 'app:create_app(\"production\")' -b :5000", "gunicorn wsgi app:create_app factory"},
        {"web: uvicorn --factory pkg.main:create_app --port $PORT", "uvicorn asgi pkg.main:create_app factory"},
        {"web: waitress-serve --port=$PORT --call app:create_app", "waitress-serve wsgi app:create_app factory"},
        {"web: granian --interface asgi --factory main:build", "granian asgi main:build factory"},
        // The kind follows the server and its worker or interface.
        {"web: gunicorn -k uvicorn.workers.UvicornWorker main:app", "gunicorn asgi main:app"},
        {"web: gunicorn --worker-class=uvicorn_worker.UvicornWorker main:app", "gunicorn asgi main:app"},
        {"web: granian --interface wsgi app:app", "granian wsgi app:app"},
        {"web: granian --interface=wsgi app:app", "granian wsgi app:app"},
        {"web: granian main:app", "granian asgi main:app"},
        {"web: daphne -b 0.0.0.0 -p $PORT mysite.asgi:application", "daphne asgi mysite.asgi:application"},
        {"web: uvicorn main:app --host 0.0.0.0 --port ${PORT:-8000}", "uvicorn asgi main:app"},
        // Launchers, paths and chains before the server.
        {"web: python -m gunicorn app:app", "gunicorn wsgi app:app"},
        {"web: python3 -m uvicorn main:app", "uvicorn asgi main:app"},
        {"web: python -m waitress --port=8080 app:app", "waitress-serve wsgi app:app"},
        {"web: .venv/bin/gunicorn app:app", "gunicorn wsgi app:app"},
        {"web: newrelic-admin run-program gunicorn app:app", "gunicorn wsgi app:app"},
        {"web: FLASK_ENV=production exec gunicorn app:app", "gunicorn wsgi app:app"},
        {"web: flask deploy; gunicorn flasky:app", "gunicorn wsgi flasky:app"},
        {"web: python manage.py migrate && gunicorn mysite.wsgi", "gunicorn wsgi mysite.wsgi:application"},
        // The directory it starts in.
        {"web: cd backend && gunicorn app:app", "gunicorn wsgi app:app in backend"},
        {"web: cd ./src/ && uvicorn --app-dir api main:app", "uvicorn asgi main:app in src/api"},
        {"web: gunicorn --chdir mysite mysite.wsgi", "gunicorn wsgi mysite.wsgi:application in mysite"},
        {"web: cd .. && gunicorn app:app", ""},
        {"web: cd $APP_HOME && gunicorn app:app", ""},
        {"web: gunicorn --chdir /srv/app app:app", ""},
        // Only the web process, and the first of them.
        {"worker: celery -A tasks worker\nweb: gunicorn app:app\n", "gunicorn wsgi app:app"},
        {"release: gunicorn nope:app\n", ""},
        {"web: python app.py\nweb: gunicorn app:app\n", ""},
        {"webapp: gunicorn app:app", ""},
        {"\xEF\xBB\xBFweb: gunicorn app:app\r\n", "gunicorn wsgi app:app"},
        // What is not an application argument.
        {"web: gunicorn -b localhost:8000", ""},
        {"web: gunicorn 0.0.0.0:80", ""},
        {"web: uvicorn main:app.server", ""},
        {"web: uvicorn my-app:app", ""},
        {"web: gunicorn 'app:app", ""},
        {"web: gunicorn app:app # comment", "gunicorn wsgi app:app"},
        {"web: echo '#' && gunicorn app:app", "gunicorn wsgi app:app"},
        {"web: flask run", ""},
        {"", ""},
    };
    // The Procfile text is streamed on failure so a mismatched row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(describe(c.procfile), c.expected) << c.procfile;
}

}  // namespace
}  // namespace tolvane::python::entrypoint
