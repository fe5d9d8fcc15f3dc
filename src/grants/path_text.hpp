#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn_lib {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text form of a file-system path as the pages see it.
inline std::string path_text(const std::filesystem::path& path)
{
    return lossy_utf8(path.native());
}

} // namespace vorn_lib
