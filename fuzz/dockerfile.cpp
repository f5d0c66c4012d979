// The Dockerfile reader: any text gives at most the bounded number of
// stages, a command for the built one or none, never a crash or a hang.
#include <cstdint>
#include <string_view>

#include "common.h"
#include "ecosystems/deploy/dockerfile.h"
#include "support/work/work.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Work work;
    deploy::Dockerfile file = deploy::parse_dockerfile(text, work);
    fuzzing::check(file.stages.size() <= deploy::kMaxStages, "stages are bounded");
    for (size_t i = 0; i < file.stages.size(); ++i) {
        const deploy::Stage& stage = file.stages[i];
        // A stage's base must be an earlier index, so stage 0 has none and no chain of bases can
        // loop.
        fuzzing::check(!stage.base || *stage.base < i, "a stage builds on an earlier one");
        fuzzing::check(stage.env.size() <= deploy::kMaxStageEntries, "variables are bounded");
        for (const deploy::Copy& copy : stage.copies)
            fuzzing::check(!copy.from_stage || *copy.from_stage < i, "a copy comes from an earlier stage");
        if (stage.workdir) fuzzing::check(!stage.workdir->starts_with('/'), "container paths are kept relative");
        // Called only to exercise it on every image string; the result is unused.
        deploy::official_image_pin(stage.image);
        for (const char* path : {"app", "app/main.py", ""})
            deploy::context_path(file, i, path, [](std::string_view p) {
                return p.size() % 3 == 0 ? deploy::Entry::Directory : deploy::Entry::File;
            });
    }
    // built_stage may return null, for example when no stage was read; the command check applies
    // only when a stage is returned.
    if (const deploy::Stage* built = deploy::built_stage(file)) {
        std::optional<deploy::Command> command = deploy::start_command(*built);
        fuzzing::check(!command || !command->text.empty(), "a command says something");
    }
    return 0;
}
