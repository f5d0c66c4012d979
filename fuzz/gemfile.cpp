// The Gemfile and Gemfile.lock readers on the same bytes: every kept gem has
// a name, a line in the text and its groups within their cap, whatever the
// nesting, quoting or heredocs.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/ruby/gemfile.h"
#include "support/text/line_index.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    uint32_t lines = static_cast<uint32_t>(text::LineIndex(text).line_count());
    Work work;
    ruby::Gemfile gemfile = ruby::read_gemfile(text, work);
    fuzzing::check(gemfile.gems.size() <= ruby::kMaxGems, "gems are capped");
    for (const ruby::Gem& g : gemfile.gems) {
        fuzzing::check(!g.name.empty(), "a kept gem has a name");
        fuzzing::check(g.line >= 1 && g.line <= lines + 1, "a gem's line is in the text");
        fuzzing::check(g.groups.size() <= 64, "a gem's groups are capped");
        fuzzing::check(g.raw.size() <= text.size(), "the raw declaration comes from the text");
    }
    ruby::GemfileLock lock = ruby::read_gemfile_lock(text, work);
    if (lock.ruby_version) fuzzing::check(lock.ruby_version->size() <= text.size(), "the version comes from the text");
    return 0;
}
