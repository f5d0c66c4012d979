// How many declared dependencies one call keeps. A manifest of chained
// includes or a file of two-byte lines would otherwise turn kilobytes of
// input into millions of records.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "support/work/work.h"

namespace tolvane::python {

// Far above any real manifest (the largest lock-free requirement files hold
// a few hundred lines), small enough that a result stays a few megabytes.
inline constexpr size_t kMaxDeclaredPerManifest = 10000;
inline constexpr size_t kMaxDeclaredPerResult = 50000;

class DeclaredBudget {
public:
    explicit DeclaredBudget(Work* work = nullptr, size_t per_manifest = kMaxDeclaredPerManifest,
                            size_t per_result = kMaxDeclaredPerResult)
        : work_(work), per_manifest_(per_manifest), result_left_(per_result), per_result_(per_result) {}

    // Adds what `declared` makes of the requirement unless a cap is met;
    // false once the manifest at `path` may add nothing more.
    bool add(std::vector<DeclaredDep>& out, std::string_view requirement, std::string_view group,
             std::string_view path);
    // Counts a step of expanding a manifest, for the cancellation check.
    void tick() {
        if (work_) work_->tick();
    }
    Work* work() const { return work_; }

    // The TL801s of the manifests a cap cut short, once each; the caller
    // marks the result partial when there are any.
    std::vector<Diagnostic> take_diagnostics();

private:
    Work* work_;
    size_t per_manifest_;
    size_t result_left_;
    size_t per_result_;
    std::map<std::string, size_t, std::less<>> kept_;  // per manifest path
    std::map<std::string, bool, std::less<>> cut_;    // manifest path -> cut by the result cap
};

}  // namespace tolvane::python
