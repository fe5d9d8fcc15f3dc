#pragma once

#include <string>

#include "util/result.hpp"

namespace framework::updater {

// A full disk and a place the user may not write are common on a learner's machine and say nothing in
// the system's words ("Write failed", "Permission denied (os error 13)"): they get a text that says what
// is wrong and what to do. `raw` is logged; other failures are answered with `raw` itself.
vorn::Error install_write_failure(int error_number, const std::string& raw);

inline constexpr const char* disk_full_text
    = "磁盘空间不足，更新没有安装，仍在使用原来的版本：请清理出一些磁盘空间后再更新。";
inline constexpr const char* not_writable_text
    = "没有权限写入安装目录，更新没有安装，仍在使用原来的版本：请用有写权限的账户更新，"
      "或下载安装包重新安装到你有写权限的位置（例如 ~/.local）。";
inline constexpr const char* install_busy_text = "已经有另一个正在运行的副本在安装更新，请等它装完再试。";

} // namespace framework::updater
