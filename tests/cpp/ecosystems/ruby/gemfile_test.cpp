/*
 * Checks the Gemfile and Gemfile.lock readers. read_gemfile takes the text and a Work value and
 * returns the gems declared through literal gem calls, each with its requirements, groups, raw
 * text and line, along with the source, ruby and gemspec declarations. read_gemfile_lock picks
 * locked versions, platforms, the Ruby version and the bundler version out of a lockfile. The gems
 * helper turns each Gem into one "name|requirements|groups" row, so a whole expected result fits
 * on one line.
 */
#include "ecosystems/ruby/gemfile.h"

#include <gtest/gtest.h>

namespace tolvane::ruby {
namespace {

// "name|req;req|group,group" per gem, in declaration order.
std::vector<std::string> gems(std::string_view text) {
    Work work;
    Gemfile g = read_gemfile(text, work);
    std::vector<std::string> out;
    for (const Gem& gem : g.gems) {
        std::string row = gem.name + "|";
        // Separators go only between items, so an empty list leaves its field empty, as in "x||".
        for (size_t i = 0; i < gem.requirements.size(); ++i) row += (i ? ";" : "") + gem.requirements[i];
        row += "|";
        for (size_t i = 0; i < gem.groups.size(); ++i) row += (i ? "," : "") + gem.groups[i];
        out.push_back(row);
    }
    return out;
}

using Rows = std::vector<std::string>;

// Groups come from do-blocks and from the group:, groups: or :group => options. Other options,
// trailing if-modifiers and comments add no requirement. A gem whose name is not one plain literal
// (interpolated, a variable, adjacent quoted pieces, unterminated) is dropped without an error.
TEST(Gemfile, Declarations) {
    struct Case {
        const char* text;
        Rows expected;
    };
    const Case cases[] = {
        {"source \"https://rubygems.org\"\ngem \"rails\", \"~> 7.1\"\n", {"rails|~> 7.1|"}},
        {"gem 'pg', '>= 1.1', '< 2.0'", {"pg|>= 1.1;< 2.0|"}},
        {"gem(\"puma\", \"~> 6\")", {"puma|~> 6|"}},
        // Groups from blocks, nested blocks and options, in written order.
        {"group :development, :test do\n  gem \"rspec-rails\"\nend\ngem \"x\"",
         {"rspec-rails||development,test", "x||"}},
        {"group :test do\n  group :ci do\n    gem \"a\"\n  end\n  gem \"b\"\nend", {"a||test,ci", "b||test"}},
        {"gem \"debug\", platforms: %i[mri windows], group: [:development, :test]", {"debug||development,test"}},
        {"gem \"web-console\", :group => :development", {"web-console||development"}},
        // Brace blocks are not read: Bundler documents do ... end.
        {"gem \"x\", groups: %w[a b]\ngroup(:c) { gem \"y\" }", {"x||a,b"}},
        {"group :test do gem 'a' end\ngem 'b'", {"a||test", "b||"}},
        // Options, modifiers and comments are not requirements.
        {"gem \"rails\", github: \"rails/rails\", branch: \"main\" # edge\n", {"rails||"}},
        {"gem \"sqlite3\" if ENV[\"DB\"] == \"sqlite\"", {"sqlite3||"}},
        {"gem \"tzinfo-data\", platforms: %i[ windows jruby ]", {"tzinfo-data||"}},
        // Declarations spread over lines.
        {"gem \"a\",\n    \"~> 1.0\",\n    require: false\ngem \"b\"", {"a|~> 1.0|", "b||"}},
        {"gem(\n  \"a\",\n  \"1.0\"\n)", {"a|1.0|"}},
        // Conditions do not hide a declaration; a method body is not run.
        {"if RUBY_VERSION >= \"3\"\n  gem \"a\"\nelse\n  gem \"b\"\nend\ngem \"c\"", {"a||", "b||", "c||"}},
        {"def helper\n  gem \"hidden\"\nend\ngem \"shown\"", {"shown||"}},
        {"platforms :jruby do\n  gem \"jdbc\"\nend\ngroup :x do\n  gem \"y\"\nend", {"jdbc||", "y||x"}},
        // What is not a literal is skipped.
        {"gem \"x-#{name}\"\ngem name\neval_gemfile \"other\"\ngem \"ok\"", {"ok||"}},
        {"%w[a b].each { |n| gem n }\ngem \"z\"", {"z||"}},
        {"=begin\ngem \"commented\"\n=end\ngem \"a\"\n__END__\ngem \"after\"", {"a||"}},
        {"x = <<~EOS\n  gem \"in heredoc\"\nEOS\ngem \"a\"", {"a||"}},
        {"gem \"a\"; gem \"b\", \"2\"", {"a||", "b|2|"}},
        {"gem 'it''s'", {}},
        {"gem 'esc\\'aped'", {"esc'aped||"}},
        // Unbalanced input never throws and never misplaces later groups badly.
        {"group :a do\ngem \"x\"", {"x||a"}},
        {"end\nend\ngem \"x\"", {"x||"}},
        {"gem \"unterminated", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(gems(c.text), c.expected) << c.text;
}

// The ruby requirements are joined with ", ". A "file:" argument goes to ruby_file instead of
// ruby. gemspec keeps the whole line. raw rejoins a declaration spread over lines, collapses runs
// of whitespace and drops the trailing modifier. line counts from 1, so rake on the fourth line
// gives 4.
TEST(Gemfile, RubySourceAndGemspec) {
    Work work;
    Gemfile g = read_gemfile(
        "source 'https://rubygems.org'\nruby \"~> 3.2\", \">= 3.2.2\"\ngemspec path: \"lib\"\n"
        "gem \"rake\", \"13.0\", require: false\n",
        work);
    EXPECT_EQ(g.sources, std::vector<std::string>{"https://rubygems.org"});
    EXPECT_EQ(g.ruby, "~> 3.2, >= 3.2.2");
    EXPECT_EQ(g.gemspec, "gemspec path: \"lib\"");
    ASSERT_EQ(g.gems.size(), 1u);
    EXPECT_EQ(g.gems[0].raw, "gem \"rake\", \"13.0\", require: false");
    EXPECT_EQ(g.gems[0].line, 4u);

    Gemfile f = read_gemfile("ruby file: \".ruby-version\"\n", work);
    EXPECT_FALSE(f.ruby);
    EXPECT_EQ(f.ruby_file, ".ruby-version");

    Gemfile raw = read_gemfile("gem \"a\",\n   path: \"../a\"   if true", work);
    ASSERT_EQ(raw.gems.size(), 1u);
    EXPECT_EQ(raw.gems[0].raw, "gem \"a\", path: \"../a\"");
}

// kMaxGems + 1 declarations are written. Only kMaxGems are kept, and truncated records that one
// was lost.
TEST(Gemfile, CapOnDeclarations) {
    std::string text;
    for (size_t i = 0; i <= kMaxGems; ++i) text += "gem \"g" + std::to_string(i) + "\"\n";
    Work work;
    Gemfile g = read_gemfile(text, work);
    EXPECT_EQ(g.gems.size(), kMaxGems);
    EXPECT_TRUE(g.truncated);
}

TEST(Gemfile, NestingAndGroupsAreBounded) {
    // Blocks past the depth limit still balance, but name no group; a gem
    // keeps at most kMaxGroups groups, in written order.
    std::string deep;
    // There are 257 nested groups, g0 to g256. The inner gem keeps only the first 64 (g0 to g63).
    // All 257 "end" lines still close their blocks, so "outer" has no group.
    for (int i = 0; i <= 256; ++i) deep += "group :g" + std::to_string(i) + " do\n";
    deep += "gem \"inner\"\n";
    for (int i = 0; i <= 256; ++i) deep += "end\n";
    deep += "gem \"outer\"\n";
    Work work;
    Gemfile g = read_gemfile(deep, work);
    ASSERT_EQ(g.gems.size(), 2u);
    EXPECT_EQ(g.gems[0].groups.size(), 64u);
    EXPECT_EQ(g.gems[0].groups.front(), "g0");
    EXPECT_EQ(g.gems[0].groups.back(), "g63");
    EXPECT_TRUE(g.gems[1].groups.empty());

    // A block names 1000 groups and the option adds :last. The 64-group cap keeps the first ones
    // written, so :last is among those dropped.
    std::string wide = "group ";
    for (int i = 0; i < 1000; ++i) wide += (i ? ", :w" : ":w") + std::to_string(i);
    wide += " do\n  gem \"x\", group: :last\nend\n";
    Gemfile w = read_gemfile(wide, work);
    ASSERT_EQ(w.gems.size(), 1u);
    EXPECT_EQ(w.gems[0].groups.size(), 64u);
}

// Only spec lines directly under "specs:" are recorded. rack, indented further as a dependency of
// actionpack, is absent. A platform suffix stays part of the version. without_patch_level strips
// "p53". CRLF line ends are read like LF.
TEST(GemfileLock, Sections) {
    Work work;
    GemfileLock lock = read_gemfile_lock(
        "GIT\n  remote: https://github.com/x/y.git\n  revision: abc\n  specs:\n    y (0.1.0)\n\n"
        "GEM\n  remote: https://rubygems.org/\n  specs:\n    actionpack (7.1.3)\n      rack (>= 2.2.4)\n"
        "    nokogiri (1.16.0-x86_64-linux)\n    railties (7.1.3)\n\nPLATFORMS\n  ruby\n  x86_64-linux\n\n"
        "DEPENDENCIES\n  rails (~> 7.1)\n\nRUBY VERSION\n   ruby 3.2.2p53\n\nBUNDLED WITH\n   2.5.4\n",
        work);
    EXPECT_EQ(lock.bundled_with, "2.5.4");
    EXPECT_EQ(lock.ruby_version, "3.2.2p53");
    EXPECT_EQ(without_patch_level(*lock.ruby_version), "3.2.2");
    EXPECT_EQ(lock.specs.at("railties"), "7.1.3");
    EXPECT_EQ(lock.specs.at("y"), "0.1.0");
    EXPECT_EQ(lock.specs.at("nokogiri"), "1.16.0-x86_64-linux");
    EXPECT_FALSE(lock.specs.contains("rack"));
    EXPECT_EQ(lock.platforms, (std::vector<std::string>{"ruby", "x86_64-linux"}));

    GemfileLock crlf = read_gemfile_lock("BUNDLED WITH\r\n   2.4.1\r\n", work);
    EXPECT_EQ(crlf.bundled_with, "2.4.1");
}

}  // namespace
}  // namespace tolvane::ruby
