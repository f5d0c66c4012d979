/*
 * Caps declared dependencies per manifest path, counted in kept_, and across the whole result
 * through result_left_. add refuses entries past either cap and records why in cut_, which
 * take_diagnostics turns into notices.
 */
#include "ecosystems/python/manifest/declared_budget.h"

#include "diag/diagnostics.h"
#include "ecosystems/python/norm/requirement.h"

namespace tolvane::python {

bool DeclaredBudget::add(std::vector<DeclaredDep>& out, std::string_view requirement, std::string_view group,
                         std::string_view path) {
    tick();
    auto it = kept_.find(path);
    if (it == kept_.end()) it = kept_.emplace(std::string(path), 0).first;
    // Caps are checked before parsing. try_emplace keeps only the first reason recorded for a
    // path; true means the result cap was met while the manifest's own cap was not.
    if (it->second >= per_manifest_ || result_left_ == 0) {
        cut_.try_emplace(std::string(path), it->second < per_manifest_);
        return false;
    }
    // A requirement that `declared` does not turn into a dependency counts against neither cap,
    // yet the call still returns true.
    if (auto dep = declared(requirement, group, path)) {
        out.push_back(std::move(*dep));
        ++it->second;
        --result_left_;
    }
    return true;
}

std::vector<Diagnostic> DeclaredBudget::take_diagnostics() {
    std::vector<Diagnostic> out;
    for (const auto& [path, by_result] : cut_) {
        std::string why = by_result ? "the first " + std::to_string(per_result_) + " of the result"
                                    : "the first " + std::to_string(per_manifest_) + " of this manifest";
        out.push_back(diag::make(diag::Code::EntryOmitted,
                                 {"declared dependencies past " + why + " are left out; the result is partial"},
                                 path));
    }
    // Cleared, so each cut manifest is reported once.
    cut_.clear();
    return out;
}

}  // namespace tolvane::python
