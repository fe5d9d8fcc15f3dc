#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace vorn_lib {

// The text form of a file-system path as the pages see it.
inline std::string path_text(const std::filesystem::path& path)
{
    return vorn::utf8_lossy(path.native());
}

} // namespace vorn_lib
