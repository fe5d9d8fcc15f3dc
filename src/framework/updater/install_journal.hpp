#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace framework::updater {

// What an install has done so far, kept in the prefix so that the next start, or the next install,
// can finish or undo an install that was cut short. Written whole and synced before every step.
struct InstallJournal {
    enum class Phase { Unpacking, Placing, RollingBack, Committed };
    // A new entry by its identity: a rename keeps it, so the file system itself shows whether the entry
    // under the prefix is the new one or the old.
    struct NewEntry {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
    };

    Phase phase = Phase::Unpacking;
    std::string suffix; // names the staging folder and the entries moved aside
    std::string step; // the step about to be taken; for the log
    std::vector<NewEntry> entries;
    std::vector<std::string> created; // folders made for new entries, outermost first
};

std::filesystem::path journal_path(const std::filesystem::path& root);
std::filesystem::path lock_path(const std::filesystem::path& root);
vorn::Result<void> write_journal(const std::filesystem::path& root, const InstallJournal& journal);
// Nothing when there is no journal, or one that cannot be read as one.
std::optional<InstallJournal> read_journal(const std::filesystem::path& root);
void remove_journal(const std::filesystem::path& root);

// One installer per prefix: an exclusive flock on a lock file in it, taken without waiting. A killed
// holder releases it with its last descriptor, so a lock is never left stale. Released by unlinking the
// file while still holding it, so nothing is left behind.
class InstallLock {
public:
    enum class Refusal { Busy, Failed };
    // The lock, or the refusal with its text.
    static tl::expected<InstallLock, std::pair<Refusal, std::string>> take(const std::filesystem::path& root);

    InstallLock(InstallLock&&) = default;
    InstallLock& operator=(InstallLock&&) = default;
    ~InstallLock();

private:
    InstallLock(std::filesystem::path path, vorn::UniqueFd fd);

    std::filesystem::path m_path;
    vorn::UniqueFd m_fd;
};

} // namespace framework::updater
