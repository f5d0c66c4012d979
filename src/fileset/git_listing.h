// A commit's files as `git ls-tree -r -z --long` lists them, read as an
// inventory without a checkout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileset/virtual_files.h"
#include "support/work/work.h"

namespace tolvane {

struct GitListing {
    std::vector<InventoryEntry> files;  // the blobs, in listing order; a size git could not give is 0
    // False when an entry was left out: a path no checkout writes, a
    // repeated path, a record that does not read as one.
    bool complete = true;
};

// Submodules (commits) are not files of the repository and are skipped.
GitListing parse_git_listing(std::string_view listing, Work& work);

struct ListedBlob {
    std::string oid;
    std::optional<uint64_t> size;  // none: the object is missing from the repository
};

// For each path, the blob the listing gives it (the first record of a
// repeated path), or nothing when the listing has no usable blob there.
std::vector<std::optional<ListedBlob>> find_listed_blobs(std::string_view listing,
                                                         const std::vector<std::string>& paths, Work& work);

// The blobs discovery reads by their name alone (ignore rules, manifests,
// runtime pins), outside the directories always left out: what a caller can
// supply before the first round.
std::vector<std::pair<std::string, ListedBlob>> listed_discovery_reads(std::string_view listing, Work& work);

}  // namespace tolvane
