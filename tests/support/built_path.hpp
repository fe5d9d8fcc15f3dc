#pragma once

#include <climits>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vorn_test {

// The build folder holding this test binary (<build>/bin/<test>). Built programs and files are named
// relative to it instead of compiled in whole, so no clone's own path ends up in an object file and the
// compiler cache serves every clone alike.
inline const std::filesystem::path& build_folder()
{
    static const std::filesystem::path folder = [] {
        char self[PATH_MAX];
        ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return std::filesystem::current_path();
        return std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path().parent_path();
    }();
    return folder;
}

inline std::string built_path(std::string_view relative) { return (build_folder() / relative).string(); }

}
