/*
 * Checks `command_argv`, which splits a command into words only when it holds no shell syntax.
 * Also checks `shell_text`, which quotes words so a shell reads them back unchanged, and
 * `derived_command`, which is expected to carry both the text and the words.
 */
#include "ecosystems/assembly/commands.h"

#include <gtest/gtest.h>

namespace tolvane::assembly {
namespace {

using Texts = std::vector<std::string>;

TEST(Commands, Argv) {
    struct Case {
        const char* command;
        std::optional<Texts> argv;
    };
    // Runs of spaces, tabs and the multibyte separator all split words. Any operator, redirection,
    // substitution, quote, backslash, line break or parenthesis gives no argv, as do empty and
    // blank text. A leading VAR=value stays an ordinary word.
    const Case cases[] = {
        {"vite build --mode production", Texts{"vite", "build", "--mode", "production"}},
        {"  next\tbuild \xe3\x80\x80 --debug ", Texts{"next", "build", "--debug"}},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"npm run compile && vite build", std::nullopt},
        {"a | b", std::nullopt},  {"a;b", std::nullopt},     {"a > b", std::nullopt},  {"a < b", std::nullopt},
        {"$(x)", std::nullopt},   {"a `b`", std::nullopt},   {"a\\ b", std::nullopt},  {"a\nb", std::nullopt},
        {"a\rb", std::nullopt},   {"a \"b\"", std::nullopt}, {"a 'b'", std::nullopt},  {"(a)", std::nullopt},
        {"tsc -b && vite build", std::nullopt},
        {"NODE_ENV=production webpack", Texts{"NODE_ENV=production", "webpack"}},
    };
    for (const Case& c : cases) EXPECT_EQ(command_argv(c.command), c.argv) << c.command;
}

TEST(Commands, ShellTextReadsBackAsItsWords) {
    struct Case {
        Texts words;
        const char* text;
    };
    // Only words with characters outside the plain set are single-quoted. An embedded single quote
    // closes the quote, is emitted inside double quotes and reopens it. An empty word becomes ''.
    const Case cases[] = {
        {{"uvicorn", "--app-dir", "src", "app.main:app"}, "uvicorn --app-dir src app.main:app"},
        {{"gunicorn", "app:create_app()"}, "gunicorn 'app:create_app()'"},
        {{"a b", "it's"}, "'a b' 'it'\"'\"'s'"},
        {{""}, "''"},
        {{"x=1", "-p", "%2F,./@+:"}, "x=1 -p %2F,./@+:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell_text(c.words), c.text);
        BuildScript d = derived_command("start", c.words, "app.py");
        EXPECT_EQ(d.command, c.text);
        EXPECT_EQ(d.argv, c.words);
    }
}

}  // namespace
}  // namespace tolvane::assembly
