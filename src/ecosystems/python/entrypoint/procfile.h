// The application server a stated web command starts, and the application
// it names. Reads the command as a shell would split it; runs
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::python::entrypoint {

struct ServerCommand {
    std::string server;     // "gunicorn", "uvicorn", ...; "waitress-serve" also for python -m waitress
    std::string module;     // dotted, as written
    std::string attribute;  // the object, or the factory the server calls
    bool is_factory = false;
    std::string kind;       // "asgi" or "wsgi"
    // Where the server starts, relative to the Procfile's directory ("" for
    // that directory): a preceding `cd`, or the server's own option.
    std::string workdir;
};

// The server a command runs and the application it names. Nothing when it
// runs no known server with an application argument, or when the server
// starts in a directory that cannot be told from the text (`cd $APP_HOME`,
// `..`).
std::optional<ServerCommand> server_command(std::string_view command);

}  // namespace tolvane::python::entrypoint
