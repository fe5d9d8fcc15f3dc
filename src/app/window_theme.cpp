/*
 * Keeps the learner's window theme in a small file in the data directory and maps theme strings to
 * backdrop themes. Both reading and writing pass through known_theme, so only "dark", "light" or
 * "auto" is ever stored or returned.
 */
#include "app/window_theme.hpp"

#include <cerrno>
#include <fstream>

#include <fmt/format.h>
#include <unistd.h>

#include "util/io_error.hpp"

namespace vorn_lib {

namespace {

constexpr const char* file_name = "window-theme";

std::string_view known_theme(std::string_view theme)
{
    return theme == "dark" || theme == "light" ? theme : std::string_view("auto");
}

} // namespace

platform::BackdropTheme window_theme_of(std::string_view theme)
{
    if (theme == "dark")
        return platform::BackdropTheme::Dark;
    if (theme == "light")
        return platform::BackdropTheme::Light;
    return platform::BackdropTheme::System;
}

std::string read_stored_window_theme(const std::filesystem::path& data_dir)
{
    std::ifstream in(data_dir / file_name, std::ios::binary);
    // At most 8 bytes are read. A missing file gives "" and a longer one a prefix such as
    // "darkness", and neither matches a name, so both become "auto".
    char text[8] = {};
    in.read(text, sizeof text);
    return std::string(known_theme(std::string_view(text, static_cast<size_t>(in.gcount()))));
}

vorn::Result<void> store_window_theme(const std::filesystem::path& data_dir, std::string_view theme)
{
    theme = known_theme(theme);
    // The stored value is compared first, so an unchanged theme causes no write.
    if (read_stored_window_theme(data_dir) == theme)
        return {};
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    auto target = data_dir / file_name;
    // The pid in the temporary name keeps two processes apart. rename then replaces the target in
    // one step, so a reader sees either the old file or the new one.
    auto temporary = data_dir / fmt::format("{}.{}.tmp", file_name, ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << theme;
        if (!out.flush())
            return vorn::make_error(fmt::format("保存主题失败：{}", temporary.string()));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return vorn::make_error(fmt::format("保存主题失败：{}", vorn::os_error_text(code)));
    }
    return {};
}

} // namespace vorn_lib
