/*
 * Writes a whole iovec array by repeating writev, or sendmsg with MSG_NOSIGNAL for sockets, until
 * every byte is accepted. After each call it advances past what the kernel took, editing the
 * caller's entries so that a partly written entry resumes at its unsent tail.
 */
#include "util/write_all.hpp"

#include <cerrno>

#include <sys/socket.h>

namespace vorn {

bool write_all(int fd, std::span<iovec> parts, WriteTarget target)
{
    iovec* next = parts.data();
    size_t left = parts.size();
    while (left > 0) {
        // Empty entries are stepped over so no call is made for them, and trailing empty entries
        // still let the loop end.
        if (next->iov_len == 0) {
            ++next;
            --left;
            continue;
        }
        ssize_t written;
        if (target == WriteTarget::Socket) {
            msghdr message {};
            message.msg_iov = next;
            message.msg_iovlen = left;
            written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        } else {
            written = ::writev(fd, next, static_cast<int>(left));
        }
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto remaining = static_cast<size_t>(written);
        // For parts of 3 and 5 bytes with 4 bytes written, the first entry is dropped and the
        // second is left starting 1 byte in, with 4 bytes to go.
        while (left > 0 && remaining >= next->iov_len) {
            remaining -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + remaining;
            next->iov_len -= remaining;
        }
    }
    return true;
}

} // namespace vorn
