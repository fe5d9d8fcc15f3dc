#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace framework::updater {

// The entries of an installed tree that belong to the application, relative to the install prefix.
// Nothing else under the prefix is the application's: an install never touches it.
struct TreeLayout {
    std::vector<std::string> executables; // regular files with an execute bit, e.g. "bin/app"
    std::vector<std::string> directories; // e.g. "share/app"
    std::vector<std::string> optional_directories; // exchanged when the package carries them
};

// Called before each entry is exchanged (with the entry's name) and once more, with "commit", after
// the last one. A failure it returns is handled like a failed exchange. Test builds use it to show
// that every step can fail without harm.
using InstallStepHook = std::function<vorn::Result<void>(std::string_view step)>;

// What tests may ask of an install; the product leaves them empty.
struct InstallHooks {
    InstallStepHook before_step;
    // Sees every point of the install by name ("unpacking", "unpacked", each entry's name, then
    // "<entry>:aside" between the two renames without an exchange and "<entry>:placed", "commit",
    // "committed", "cleanup"): tests stop or kill the process there.
    std::function<void(std::string_view point)> reached;
    // Acts as on a file system that cannot exchange two names (RENAME_EXCHANGE).
    bool without_exchange = false;
};

// Installs the package (a .tar.gz of a tree holding the layout's entries and nothing else) into the
// prefix `install_root`. One installer at a time: a second is refused while the first runs. The package
// is unpacked into a hidden folder inside the prefix and checked; then each entry is put in place of the
// installed one by rename, with a journal in the prefix written before each step. Any failure puts every
// replaced entry back, so the old version stays where it was and runnable; a process killed at any step
// leaves a prefix that `repair_install` finishes or puts back. Other files under the prefix are never
// moved, changed or removed.
vorn::Result<void> install_tree(const std::filesystem::path& install_root, std::string_view package,
    const TreeLayout& layout, const InstallHooks& hooks = {});

enum class RepairOutcome { NothingToDo, Busy, Repaired };

// Finishes (or, when it cannot be finished, undoes) an install cut short, from its journal, and removes
// what installs that no longer run left in the prefix. Busy when an install runs there now: its files are
// left alone. Cheap when there is nothing to do.
RepairOutcome repair_install(
    const std::filesystem::path& install_root, const TreeLayout& layout, const InstallHooks& hooks = {});

// Unpacks a .tar.gz into `destination` (created), refusing absolute paths, "..", hard links, special
// files, links that climb above the tree or lead through another link, and packages past fixed bounds
// on their entries, nesting and unpacked size.
vorn::Result<void> unpack_tar_gz(std::string_view package, const std::filesystem::path& destination);

} // namespace framework::updater
