// A commit's files as `git ls-tree -r -z` lists them, with or without
// `--long` sizes, read as an inventory without a checkout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileset/virtual_files.h"
#include "support/work/work.h"

namespace tolvane {

struct ListedBlob {
    static constexpr size_t kMaxId = 64;  // hex digits of a SHA-256 object id
    std::array<char, kMaxId> id{};        // held inline: a listing has one per file
    uint8_t id_size = 0;
    std::optional<uint64_t> size;  // none: the listing did not give it
    bool missing = false;          // the repository lacks the object (a partial clone's listing says "-")

    std::string_view oid() const { return {id.data(), id_size}; }
};

struct GitListing {
    std::vector<InventoryEntry> files;  // the blobs, in listing order; a size the listing did not give is 0
    std::vector<ListedBlob> blobs;      // the object of each file
    // False when an entry was left out: a path no checkout writes, a
    // repeated path, a record that does not read as one.
    bool complete = true;
};

// Submodules (commits) are not files of the repository and are skipped; a
// repeated path keeps its first record.
GitListing parse_git_listing(std::string_view listing, Work& work);

// The listing's files in path order, for finding them by path.
std::vector<uint32_t> path_order(const GitListing& listing, Work& work);

// The file at `path`, by the order above.
std::optional<uint32_t> find_listed(const GitListing& listing, const std::vector<uint32_t>& order,
                                    std::string_view path);

// The files discovery reads by their name alone (ignore rules, manifests,
// runtime pins, deployment files, a Python project's top-level modules and
// conventional entry files), outside the directories always left out: what
// a caller can supply before the first round. `order` is path_order's.
std::vector<uint32_t> listed_discovery_reads(const GitListing& listing, const std::vector<uint32_t>& order,
                                             Work& work);

}  // namespace tolvane
