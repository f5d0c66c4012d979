// Runs one scan or analysis from a file set to a finished result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/ecosystem.h"
#include "fileset/fileset.h"
#include "model/records.h"

namespace tolvane::scan {

struct ScanOptions {
    std::optional<uint64_t> max_files;
    std::optional<uint64_t> max_depth;
    std::vector<std::string> extra_ignore_files;
    std::optional<std::string> application_dir;
    std::optional<std::string> entrypoint;
    eco::EcosystemSet ecosystems = eco::EcosystemSet::all();
    bool follow_symlinks = false;
};

// `root` holds the bytes of the caller's file-system path. `work` bounds
// the matching and carries the caller's cancellation check.
ScanResult scan(const std::string& root, const ScanOptions& options, Work& work);
ScanResult scan(const std::string& root, const ScanOptions& options);

ScanResult analyze(FileSet& file_set, bool inventory_complete, eco::EcosystemSet ecosystems);

// `scan_origin` is the caller's root inside the file set, "" when it is the
// set's own root.
ScanResult scan_fileset(FileSet& file_set, const ScanOptions& options, std::string root_text,
                        std::string upload_root, std::string scan_origin);

void finish_virtual_result(ScanResult& result, FileSet& file_set, bool inventory_complete);

// The application filter from the caller's application_dir text, read
// from `scan_origin` ("" for the root): the filter, or the diagnostic
// (TL500 or TL501) that replaces it.
struct ApplicationFilter {
    std::optional<std::string> filter;
    std::optional<Diagnostic> diagnostic;
};
ApplicationFilter application_filter(std::string_view requested, std::string_view scan_origin,
                                     const FileSet& file_set);

// Diagnostics one result holds at most: enough for any real repository
// (a file keeps at most a hundred line errors), small enough that a tree
// of a million bad files still yields a result of a few megabytes.
inline constexpr size_t kMaxDiagnostics = 10000;

// Keeps the first kMaxDiagnostics - 1 of a sorted list and says how many
// more there were in a last TL801.
void cap_diagnostics(std::vector<Diagnostic>& list);

// The TL801 that says the matching budget ran out, and on what.
std::optional<Diagnostic> budget_spent(const Work& work);

}  // namespace tolvane::scan
