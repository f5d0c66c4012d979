// A Gemfile (or gems.rb) and its lock, read without running Ruby.
//
// A Gemfile is Ruby code that Bundler evaluates. We read only the calls that
// declare something with literal arguments (gem, group, ruby, source,
// gemspec) and step over everything else: a block we cannot read still has
// its `do`/`end` counted, so the groups around a gem stay right. Nothing is
// evaluated, so a gem declared under a condition counts as declared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/work/work.h"

namespace tolvane::ruby {

struct Gem {
    std::string name;
    // Version requirements as written, in order ("~> 7.1", ">= 7.1.3").
    std::vector<std::string> requirements;
    // Groups from enclosing group blocks, then from the group: option, in
    // written order without repeats; empty outside any group.
    std::vector<std::string> groups;
    // The declaration as written, runs of white space (line breaks included)
    // folded to one space.
    std::string raw;
    uint32_t line = 0;
};

struct Gemfile {
    std::vector<Gem> gems;
    // `ruby "3.2.2"`: the requirements as written, joined with ", ".
    std::optional<std::string> ruby;
    // `ruby file: ".ruby-version"`: the file the version is read from.
    std::optional<std::string> ruby_file;
    // `gemspec` (as written), when the Gemfile takes its gems from a gemspec.
    std::optional<std::string> gemspec;
    std::vector<std::string> sources;
    // Declarations past the cap were dropped.
    bool truncated = false;
};

// Gems kept from one Gemfile; real ones declare a few hundred at most.
inline constexpr size_t kMaxGems = 10000;

Gemfile read_gemfile(std::string_view text, Work& work);

struct GemfileLock {
    std::optional<std::string> bundled_with;
    // RUBY VERSION as written ("ruby 3.2.2p53" gives "3.2.2p53").
    std::optional<std::string> ruby_version;
    // Locked versions of the resolved gems, by name.
    std::map<std::string, std::string, std::less<>> specs;
    // Platform requirements of the lock, such as the platforms list.
    std::vector<std::string> platforms;
};

GemfileLock read_gemfile_lock(std::string_view text, Work& work);

// "3.2.2p53" -> "3.2.2": a Ruby version without its patch level.
std::string_view without_patch_level(std::string_view version);

}  // namespace tolvane::ruby
