#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace vorn {

// Which file a name led to at one moment: its device and inode, and its birth time where the file
// system keeps one, so an inode number reused by a later file does not pass for the earlier one.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t birth_seconds = 0;
    uint32_t birth_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

namespace detail {

    inline std::optional<FileIdentity> identity_from_statx(int directory, const char* path, int flags)
    {
        struct statx info { };
        if (::statx(directory, path, flags, STATX_INO | STATX_BTIME, &info) != 0)
            return std::nullopt;
        FileIdentity identity;
        identity.device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
        identity.inode = info.stx_ino;
        if (info.stx_mask & STATX_BTIME) {
            identity.birth_seconds = info.stx_btime.tv_sec;
            identity.birth_nanoseconds = info.stx_btime.tv_nsec;
        }
        return identity;
    }

} // namespace detail

// The file an open descriptor refers to.
inline std::optional<FileIdentity> identity_of_descriptor(int fd)
{
    return detail::identity_from_statx(fd, "", AT_EMPTY_PATH);
}

// The file a path names now, following symbolic links; nothing when it names none.
inline std::optional<FileIdentity> identity_of_path(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    return detail::identity_from_statx(AT_FDCWD, path.c_str(), 0);
}

} // namespace vorn
