#pragma once

#include <span>

#include <sys/uio.h>

namespace vorn {

enum class WriteTarget { Pipe, Socket };

// Writes every part in full, continuing partial writes and repeating interrupted ones. A socket is
// written without raising SIGPIPE when its reader has gone. The parts are consumed as they go.
bool write_all(int fd, std::span<iovec> parts, WriteTarget target);

} // namespace vorn
