/*
 * Recognizes which known Python application server a shell command line starts, and which
 * application it is told to load, without running anything. server_command splits the text into
 * simple commands with split_command and follows each plain `cd` into an accumulated work
 * directory. It hands the first command that names a server in kServers to read_server.
 * read_server uses that server's table entry to sort the command's words into options and
 * positional arguments. It derives the ASGI/WSGI kind, the factory flag and the work directory
 * from the options, then takes the first positional argument that reads as an application. A
 * directory that cannot be followed literally makes the whole answer empty.
 */
#include "ecosystems/python/entrypoint/procfile.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "ecosystems/python/entrypoint/module_analysis.h"
#include "ecosystems/python/entrypoint/resolve.h"
#include "support/path/path.h"

namespace tolvane::python::entrypoint {
namespace {

using Words = std::vector<std::string>;
using Names = std::initializer_list<std::string_view>;

// What we need to know of each server's command line: the options that take
// a value (so that the value is not mistaken for the application), the flags
// that make it call a factory, and the options that change directory before
// the import. An option missing here is read as a flag; the application
// argument must still look like one, so a stray value is not taken for it.
struct Server {
    // Matched against the basename of a command word, so `/usr/local/bin/gunicorn` also counts.
    std::string_view program;
    // Matched only as the word right after `python... -m`; the result still reports `program` as
    // the server.
    std::string_view python_module;  // as run with python -m
    // Default kind; read_server overrides it for gunicorn's worker class and granian's interface
    // option.
    bool asgi;
    // Empty means a bare module argument without `:` is never accepted as the application.
    std::string_view default_attribute;  // for an argument without ":"
    // A listed option takes the next word as its value when none is attached, so that word never
    // lands among the positional arguments.
    Names value_options;
    // Any of these present, whatever its value, marks the application as a factory.
    Names factory_flags;
    // Their value must pass plain_relative_dir and is joined onto the work directory left by any
    // earlier `cd`.
    Names workdir_options;
};

// server_at returns the first entry whose program or python module matches; all six programs and
// all six modules here are distinct, so order does not change the result.
const std::array<Server, 6> kServers{{
    {"gunicorn", "gunicorn", false, "application",
     {"-c", "--config", "-b", "--bind", "--backlog", "-w", "--workers", "-k", "--worker-class", "--threads",
      "--worker-connections", "--max-requests", "--max-requests-jitter", "-t", "--timeout", "--graceful-timeout",
      "--keep-alive", "--limit-request-line", "--limit-request-fields", "--limit-request-field_size", "--chdir",
      "-e", "--env", "--pythonpath", "-p", "--pid", "--worker-tmp-dir", "-u", "--user", "-g", "--group", "-m",
      "--umask", "--forwarded-allow-ips", "--access-logfile", "--access-logformat", "--error-logfile", "--log-file",
      "--log-level", "--logger-class", "--log-config", "--log-config-json", "--log-syslog-to", "--log-syslog-prefix",
      "--log-syslog-facility", "--statsd-host", "--statsd-prefix", "--dogstatsd-tags", "-n", "--name",
      "--proxy-allow-from", "--keyfile", "--certfile", "--ssl-version", "--cert-reqs", "--ca-certs", "--ciphers",
      "--paste", "--paster", "--reload-engine", "--reload-extra-file", "--header-map", "--forwarder-headers"},
     {},
     {"--chdir"}},
    {"uvicorn", "uvicorn", true, "",
     {"--host", "--port", "--uds", "--fd", "--reload-dir", "--reload-include", "--reload-exclude", "--reload-delay",
      "--workers", "--loop", "--http", "--ws", "--ws-max-size", "--ws-max-queue", "--ws-ping-interval",
      "--ws-ping-timeout", "--ws-per-message-deflate", "--lifespan", "--interface", "--env-file", "--log-config",
      "--log-level", "--root-path", "--limit-concurrency", "--backlog", "--limit-max-requests",
      "--timeout-keep-alive", "--timeout-graceful-shutdown", "--ssl-keyfile", "--ssl-certfile",
      "--ssl-keyfile-password", "--ssl-version", "--ssl-cert-reqs", "--ssl-ca-certs", "--ssl-ciphers", "--header",
      "--app-dir", "--h11-max-incomplete-event-size", "--forwarded-allow-ips"},
     {"--factory"},
     {"--app-dir"}},
    {"hypercorn", "hypercorn", true, "app",
     {"-b", "--bind", "--insecure-bind", "--quic-bind", "-c", "--config", "--ca-certs", "--certfile", "--keyfile",
      "--keyfile-password", "--ciphers", "--access-logfile", "--access-logformat", "--error-logfile", "--log-file",
      "--log-config", "--log-level", "-k", "--worker-class", "-w", "--workers", "--backlog", "--graceful-timeout",
      "--read-timeout", "--max-requests", "--max-requests-jitter", "-p", "--pid", "--root-path", "--server-name",
      "--statsd-host", "--statsd-prefix", "-m", "--umask", "-u", "--user", "-g", "--group",
      "--websocket-ping-interval", "--verify-mode"},
     {},
     {}},
    {"granian", "granian", true, "",
     {"--interface", "--host", "--port", "--workers", "--blocking-threads", "--runtime-threads", "--runtime-mode",
      "--loop", "--task-impl", "--http", "--backlog", "--backpressure", "--ssl-keyfile", "--ssl-certificate",
      "--ssl-keyfile-password", "--url-path-prefix", "--log-level", "--log-config", "--access-log-fmt",
      "--pid-file", "--working-dir", "--env-files", "--reload-paths", "--reload-ignore-dirs",
      "--reload-ignore-patterns", "--reload-ignore-paths", "--process-name", "--workers-lifetime",
      "--workers-kill-timeout", "--static-path-route", "--static-path-mount", "--static-path-expires"},
     {"--factory"},
     {"--working-dir"}},
    {"daphne", "daphne", true, "",
     {"-p", "--port", "-b", "--bind", "-u", "--unix-socket", "--fd", "-e", "--endpoint", "-v", "--verbosity", "-t",
      "--http-timeout", "--access-log", "--log-fmt", "--ping-interval", "--ping-timeout",
      "--application-close-timeout", "--root-path", "--websocket_timeout", "--websocket_connect_timeout",
      "--proxy-headers-host", "--proxy-headers-port", "--server-name"},
     {},
     {}},
    {"waitress-serve", "waitress", false, "",
     {"--host", "--port", "--listen", "--unix-socket", "--unix-socket-perms", "--url-scheme", "--url-prefix",
      "--ident", "--threads", "--backlog", "--recv-bytes", "--send-bytes", "--outbuf-overflow",
      "--outbuf-high-watermark", "--inbuf-overflow", "--connection-limit", "--cleanup-interval",
      "--channel-timeout", "--max-request-header-size", "--max-request-body-size", "--asyncore-loop-timeout",
      "--trusted-proxy", "--trusted-proxy-count", "--trusted-proxy-headers"},
     {"--call"},
     {}},
}};

// Exact, case-sensitive comparison: `--Port` does not match `--port`.
bool listed(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// Splits a command as a POSIX shell would into words, and into the simple
// commands that ;, &, | and their doubles separate. Nothing is expanded.
// Nothing at all for an unterminated quote.
std::optional<std::vector<Words>> split_command(std::string_view text) {
    // Starts with one empty command so that words always have a place to go; a separator opens a
    // new command only when the current one has words, so `&&`, `||` and a leading `;` never leave
    // empty commands behind.
    std::vector<Words> commands(1);
    std::string word;
    bool in_word = false;
    // A word is pushed only if something started it, so `''` yields an empty word while runs of
    // blanks yield none.
    auto end_word = [&] {
        if (in_word) commands.back().push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            end_word();
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == ';' || c == '&' || c == '|') {
            end_word();
            // Separators are not told apart, so `cd app || gunicorn x:app` is read exactly like
            // `cd app; gunicorn x:app`.
            if (!commands.back().empty()) commands.emplace_back();
        } else if (c == '\'') {
            // Single quotes keep everything literally up to the next quote; with no closing quote
            // the whole command is rejected.
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close;
        } else if (c == '"') {
            in_word = true;
            // Inside double quotes a backslash escapes only `"`, `\`, `$` and a backquote; before
            // any other character it stays in the word, as in a POSIX shell.
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos)
                    ++i;
                word += text[i];
            }
        } else if (c == '\\') {
            // Outside quotes a backslash takes the next character literally; a trailing backslash
            // adds nothing but still marks a word as started.
            if (i + 1 < text.size()) word += text[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    // Only the last command can be empty (text ending in a separator, or no words at all), so
    // every command returned has a first word. Example: `cd app && gunicorn x:app` gives [[cd,
    // app], [gunicorn, x:app]].
    if (commands.back().empty()) commands.pop_back();
    return commands;
}

// A relative directory written plainly enough to follow: no "..", no
// expansion, not absolute. Nothing otherwise.
std::optional<std::string> plain_relative_dir(std::string_view dir) {
    // Example: `web/api` is kept, while `/srv`, `../app`, `$HOME` and `~/app` all give nothing.
    if (dir.empty() || dir.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts = path_components(dir);
    for (std::string_view part : parts)
        if (part == ".." || part.find_first_of("$~`*?[") != std::string_view::npos) return std::nullopt;
    return join_components(parts);
}

// On a match, `i` is left on the last word that named the server, so the caller reads options from
// `i + 1`; for `python3 -m uvicorn app:app` it moves from `python3` to `uvicorn`.
const Server* server_at(const Words& words, size_t& i) {
    std::string_view word = words[i];
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole word is used.
    std::string_view program = word.substr(word.rfind('/') + 1);
    for (const Server& s : kServers)
        if (program == s.program) return &s;
    // Any program starting with `python` counts (`python3`, `python3.12`), but only when `-m` is
    // the very next word.
    if (program.starts_with("python") && i + 2 < words.size() && words[i + 1] == "-m") {
        for (const Server& s : kServers) {
            if (words[i + 2] == s.python_module) {
                i += 2;
                return &s;
            }
        }
    }
    return nullptr;
}

// MODULE:ATTRIBUTE, or MODULE:FACTORY(...) which the server calls.
bool read_app_argument(std::string_view arg, ServerCommand& out) {
    size_t colon = arg.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view module = arg.substr(0, colon);
    std::string_view attribute = arg.substr(colon + 1);
    bool call = false;
    // Example: `app.main:create_app()` gives module `app.main`, attribute `create_app` and a call,
    // with the parentheses' contents ignored; `x:f(` is rejected because it does not end with `)`.
    if (size_t paren = attribute.find('('); paren != std::string_view::npos) {
        if (!attribute.ends_with(')')) return false;
        attribute = attribute.substr(0, paren);
        call = true;
    }
    if (!is_dotted_name(module) || !is_python_identifier(attribute)) return false;
    out.module = std::string(module);
    out.attribute = std::string(attribute);
    // Kept true if a factory flag already set it.
    out.is_factory = out.is_factory || call;
    return true;
}

std::optional<ServerCommand> read_server(const Server& server, const Words& words, size_t first, std::string workdir) {
    ServerCommand out;
    out.server = std::string(server.program);
    std::vector<std::pair<std::string, std::string>> options;
    Words positional;
    bool options_done = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone `-` and any word not starting with `-` are positional, and so is every word after
        // `--`.
        if (options_done || w.size() < 2 || w[0] != '-') {
            positional.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (w[1] == '-') {
            size_t eq = w.find('=');
            std::string name = w.substr(0, eq);
            if (eq != std::string::npos)
                options.emplace_back(name, w.substr(eq + 1));
            else if (listed(server.value_options, name) && i + 1 < words.size())
                options.emplace_back(name, words[++i]);
            else
                options.emplace_back(name, "");
        } else {
            // Short options are read by their first two characters: an unlisted `-vq` is just the
            // flag `-v`, a listed `-w4` has the value `4`, and a listed `-w` takes the next word.
            // A listed short option with no next word is dropped.
            std::string name = w.substr(0, 2);
            if (!listed(server.value_options, name))
                options.emplace_back(name, "");
            else if (w.size() > 2)
                options.emplace_back(name, w.substr(2));
            else if (i + 1 < words.size())
                options.emplace_back(name, words[++i]);
        }
    }

    // Options are collected first and interpreted here, so an option written after the application
    // argument still counts.
    out.kind = server.asgi ? "asgi" : "wsgi";
    for (const auto& [name, value] : options) {
        if (listed(server.factory_flags, name)) out.is_factory = true;
        if (listed(server.workdir_options, name)) {
            std::optional<std::string> dir = plain_relative_dir(value);
            // A work directory that cannot be followed literally leaves the server's start
            // directory unknown, so no answer is given at all.
            if (!dir) return std::nullopt;
            workdir = join_path(workdir, *dir);
        }
        // Uvicorn's workers make gunicorn an ASGI server; granian serves
        // WSGI only when told to.
        if (server.program == "gunicorn" && (name == "-k" || name == "--worker-class"))
            out.kind = value.starts_with("uvicorn") ? "asgi" : "wsgi";
        if (server.program == "granian" && name == "--interface") out.kind = value == "wsgi" ? "wsgi" : "asgi";
    }
    out.workdir = std::move(workdir);

    // The first positional argument that parses as `module:attribute` wins, even if a bare module
    // comes before it. Example: `gunicorn myproj.wsgi` has no such argument, so gunicorn's default
    // gives module `myproj.wsgi` and attribute `application`.
    for (const std::string& arg : positional)
        if (read_app_argument(arg, out)) return out;
    if (!server.default_attribute.empty()) {
        for (const std::string& arg : positional) {
            if (!is_dotted_name(arg)) continue;
            out.module = arg;
            out.attribute = std::string(server.default_attribute);
            return out;
        }
    }
    // Uvicorn, granian, daphne and waitress have no default attribute, so without
    // `module:attribute` their command names no application.
    return std::nullopt;
}


}  // namespace

std::optional<ServerCommand> server_command(std::string_view command) {
    std::optional<std::vector<Words>> commands = split_command(command);
    // An unterminated quote makes the whole command unreadable.
    if (!commands) return std::nullopt;
    std::string workdir;
    for (const Words& words : *commands) {
        // Each `cd` applies in order, relative to the previous one, so `cd a; cd b; uvicorn m:app`
        // joins `a`, then `b`. A `cd` with no argument or with extra words gives nothing.
        if (words[0] == "cd") {
            std::optional<std::string> dir = words.size() == 2 ? plain_relative_dir(words[1]) : std::nullopt;
            if (!dir) return std::nullopt;
            workdir = join_path(workdir, *dir);
            continue;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            // The first known server in the first command that has one decides; if its arguments
            // name no application, later commands are not searched.
            if (const Server* server = server_at(words, i)) return read_server(*server, words, i + 1, workdir);
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::python::entrypoint
