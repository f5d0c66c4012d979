// Kept apart from the parser so that code using only the parser does not
// pull in the file set.
#include "ecosystems/node/manifest/package_json.h"
#include "fileset/fileset.h"

namespace tolvane::node {

PackageManifest read_package_json(FileSet& files, std::string_view path,
                                  std::vector<RawNodeParseError>& errors) {
    if (std::optional<std::string> text = files.read_str(path)) return parse_package_json(path, *text, errors);
    if (!files.is_pending(path))
        errors.push_back(RawNodeParseError{std::string(path), std::string(kPackageJsonUnavailable)});
    return PackageManifest{};
}

}  // namespace tolvane::node
