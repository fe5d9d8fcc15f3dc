/*
 * Turns an install write's errno into an error: full-disk or quota, and permission or read-only
 * cases get fixed guidance text, others the raw text, which is always logged.
 */
#include "framework/updater/install_failure.hpp"

#include <cerrno>

#include "framework/log.hpp"

namespace framework::updater {

vorn::Error install_write_failure(int error_number, const std::string& raw)
{
    const char* text = nullptr;
    if (error_number == ENOSPC || error_number == EDQUOT)
        text = disk_full_text;
    else if (error_number == EACCES || error_number == EPERM || error_number == EROFS)
        text = not_writable_text;
    logger("framework::updater")->warn("安装更新失败：{}", raw);
    return vorn::make_error(text ? std::string(text) : raw);
}

} // namespace framework::updater
