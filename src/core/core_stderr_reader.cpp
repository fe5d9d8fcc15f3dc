#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/core_readers.hpp"
#include "core/line_framer.hpp"
#include "core/text.hpp"
#include "util/utf8.hpp"
#include "framework/log.hpp"

namespace vorn_lib::core {

void read_core_stderr(const std::filesystem::path& log_path, UniqueFd read_end, KeptLines& kept)
{
    auto log = framework::logger("vorn_lib::core");
    // Emptied at every start; written line by line without a buffer of our own.
    UniqueFd file(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));

    auto on_line = [&](std::string_view line) {
        if (!vorn::is_valid_utf8(line))
            return false;
        log->warn("[vorn-core] {}", line);
        if (file.valid()) {
            static const char newline = '\n';
            iovec parts[2] = { { const_cast<char*>(line.data()), line.size() }, { const_cast<char*>(&newline), 1 } };
            // A failed or short write is ignored; the next line is written all the same.
            [[maybe_unused]] ssize_t ignored = ::writev(file.get(), parts, 2);
        }
        auto trimmed = trim_whitespace(line);
        if (!trimmed.empty())
            kept.add(std::string(trimmed));
        return true;
    };

    read_lines(read_end.get(), kReadBufferSize, on_line);
}

} // namespace vorn_lib::core
