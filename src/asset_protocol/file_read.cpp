#include "asset_protocol/file_read.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "asset_protocol/constants.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    // Fills buffer[0, length) from the file at offset; returns the bytes read (short only at end of
    // file) or the negated error number.
    int64_t pread_full(int fd, char* buffer, uint64_t length, uint64_t offset)
    {
        uint64_t done = 0;
        while (done < length) {
            ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return -errno;
            }
            if (got == 0)
                break;
            done += static_cast<uint64_t>(got);
        }
        return static_cast<int64_t>(done);
    }

} // namespace

tl::expected<std::string, int> read_asset_file(int fd, uint64_t size_hint)
{
    constexpr uint64_t cap = whole_file_limit + 1;
    std::string body;
    // One byte over the expected size shows end of file without a second buffer.
    uint64_t capacity = std::min(size_hint + 1, cap);
    uint64_t filled = 0;
    while (true) {
        body.resize(capacity);
        int64_t got = pread_full(fd, body.data() + filled, capacity - filled, filled);
        if (got < 0)
            return tl::unexpected(static_cast<int>(-got));
        filled += static_cast<uint64_t>(got);
        if (filled < capacity || capacity == cap)
            break;
        // The file grew since its metadata was read: keep reading up to the cap.
        capacity = std::min(capacity * 2, cap);
    }
    body.resize(filled);
    return body;
}

tl::expected<uint64_t, int> read_asset_range(int fd, uint64_t start, uint64_t length, std::string& out)
{
    size_t before = out.size();
    out.resize(before + length);
    int64_t got = pread_full(fd, out.data() + before, length, start);
    if (got < 0) {
        out.resize(before);
        return tl::unexpected(static_cast<int>(-got));
    }
    out.resize(before + static_cast<size_t>(got));
    return static_cast<uint64_t>(got);
}

} // namespace vorn_lib::asset_protocol
