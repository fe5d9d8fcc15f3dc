#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace framework::updater {

// What a package must contain, relative to the installed tree's root.
struct TreeLayout {
    std::vector<std::string> executables; // regular files with an execute bit, e.g. "bin/app"
    std::vector<std::string> directories; // e.g. "share/app"
};

// Replaces the installed tree at `install_root` by the tree in `package` (a .tar.gz of that tree).
// The package is unpacked beside the root, checked against `layout`, and then put in the root's
// place with one exchange of names (two renames where the file system cannot exchange), so that any
// failure leaves the old tree where it was and runnable. Refuses a root holding entries that the
// package does not carry: they would be lost with the old tree.
vorn::Result<void> install_tree(
    const std::filesystem::path& install_root, std::string_view package, const TreeLayout& layout);

// Unpacks a .tar.gz into `destination` (created), refusing absolute paths, "..", links that leave the
// tree, hard links and special files.
vorn::Result<void> unpack_tar_gz(std::string_view package, const std::filesystem::path& destination);

} // namespace framework::updater
