/*
 * Converts between command text and the words a program receives. command_argv splits text on
 * white space only when it holds no character that makes a shell interpret it; shell_text goes the
 * other way, quoting each word so a POSIX shell reads it back unchanged. written_command keeps a
 * file's text and adds words when command_argv gives them, while derived_command builds the text
 * from words with shell_text.
 */
#include "ecosystems/assembly/commands.h"

#include "support/text/white_space.h"

namespace tolvane::assembly {

namespace {

// A word as a POSIX shell reads it back unchanged: bare when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_word(std::string_view word) {
    auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // An empty word is never bare, so it is written as '' and still reads back as one argument.
    bool bare = !word.empty();
    for (char c : word) bare = bare && plain(static_cast<unsigned char>(c));
    if (bare) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // A quote ends the quoted run, is itself written inside double quotes, and the run
        // reopens: it's becomes 'it'"'"'s'.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::optional<std::vector<std::string>> command_argv(std::string_view command) {
    // Pipes, redirections, substitutions, escapes, quotes and line breaks all need a shell, so no
    // words are given: "npm run a && b" yields nothing, while "vite build --mode prod" yields four
    // words.
    if (command.find_first_of(std::string_view("|&;<>()$`\\\n\r\"'")) != std::string_view::npos) return std::nullopt;
    std::vector<std::string> words;
    for (std::string_view w : text::split_white_space(command)) words.emplace_back(w);
    // Text of only white space has no words and yields nothing.
    if (words.empty()) return std::nullopt;
    return words;
}

std::string shell_text(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += shell_word(w);
    }
    return out;
}

BuildScript written_command(std::string name, std::string command, std::optional<std::string> manager,
                            std::optional<std::string> manager_version, std::string source) {
    BuildScript script;
    script.name = std::move(name);
    // Taken from the text before it is moved into command.
    script.argv = command_argv(command);
    script.command = std::move(command);
    script.package_manager = std::move(manager);
    script.package_manager_version = std::move(manager_version);
    script.source = SourceRef{std::move(source), std::nullopt};
    return script;
}

BuildScript derived_command(std::string name, std::vector<std::string> words, std::string source) {
    BuildScript script;
    script.name = std::move(name);
    // Built before the words move into argv; ["echo", "a b"] gives echo 'a b'.
    script.command = shell_text(words);
    script.argv = std::move(words);
    script.source = SourceRef{std::move(source), std::nullopt};
    return script;
}

}  // namespace tolvane::assembly
