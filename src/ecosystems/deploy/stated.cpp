/*
 * Helpers the deployment readers share: exec words joined into one text, written paths resolved
 * against the file's directory and refused when they leave the root, YAML values read as commands,
 * and port text parsed and kept ascending without repeats.
 */
#include "ecosystems/deploy/stated.h"

#include <algorithm>
#include <charconv>

#include "support/path/path.h"

namespace tolvane::deploy {

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::optional<std::string> stated_path(std::string_view dir, std::string_view written) {
    // Anything whose meaning depends on the environment or another machine is refused before
    // joining: a variable ("$"), a backslash, a URL, a git remote, a home or absolute path, or an
    // embedded NUL.
    if (written.empty() || written.starts_with('/') || written.starts_with('~') ||
        written.find_first_of("$\\") != std::string_view::npos || written.find("://") != std::string_view::npos ||
        written.starts_with("git@") || written.find('\0') != std::string_view::npos)
        return std::nullopt;
    NormalPath normal = normalize_path(join_path(dir, written));
    // normalize_path reports a climb above the root, and such a path yields nothing rather than a
    // clipped one.
    if (normal.climbs) return std::nullopt;
    return std::move(normal.path);
}

std::optional<Command> command_of(const yaml::Value* value) {
    if (!value) return std::nullopt;
    if (const std::string* text = value->string()) {
        // Text made only of spaces, tabs or line breaks counts as no command.
        if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
        return Command{*text, std::nullopt};
    }
    if (!value->is_sequence() || value->items.empty()) return std::nullopt;
    std::vector<std::string> words;
    for (const yaml::Value& item : value->items) {
        const std::string* word = item.string();
        // One non-text item voids the whole list rather than being skipped, so argv never silently
        // loses a word.
        if (!word) return std::nullopt;
        words.push_back(*word);
    }
    return Command{join_words(words), std::move(words)};
}

std::optional<uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, so "8080" gives 8080 but "80/tcp" gives nothing; "0"
    // and "70000" also give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

void settle_ports(std::vector<uint16_t>& ports) {
    // Sort then unique: [80, 443, 80] becomes [80, 443].
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

}  // namespace tolvane::deploy
