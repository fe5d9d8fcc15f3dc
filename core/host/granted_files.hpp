#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/core_error.hpp"
#include "util/file_identity.hpp"
#include "util/unique_fd.hpp"

namespace vorn_core {

// The files the learner picked or dropped, as the shell registered them: each path text is bound to
// the file it named when it was registered. A read opens the path first and then checks that the
// opened file is that file, so a name re-pointed at another file afterwards grants nothing.
// Thread-safe.
class GrantedFiles {
public:
    // Binds each text to the file it names now; a text registered again is bound anew. A text that
    // names no file is still recorded, so its later absence reads as a file that went away.
    void register_paths(const std::vector<std::string>& paths);

    // The granted file behind a path text, open for reading, or the refusal: never registered,
    // no longer there, replaced by another file since, or not a plain file.
    CoreResult<vorn::UniqueFd> open(const std::string& path) const;

private:
    std::optional<std::optional<vorn::FileIdentity>> bound_to(const std::string& path) const;

    mutable std::mutex m_lock;
    std::map<std::string, std::optional<vorn::FileIdentity>, std::less<>> m_files;
};

// The refusal texts of a local file read.
inline constexpr const char* k_file_not_granted = "这个文件没有经过选择或拖入";
inline constexpr const char* k_file_gone = "这个文件已经不在原来的位置了，可能被移动或删除了";
inline constexpr const char* k_file_replaced = "这个文件在选择或拖入之后被换成了别的文件，请重新选择或拖入";

} // namespace vorn_core
