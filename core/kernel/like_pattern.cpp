#include "kernel/like_pattern.hpp"

namespace vorn_core {

CoreResult<std::string> contains_pattern(std::string_view text, const std::string& path)
{
    if (text.find('\0') != std::string_view::npos)
        return invalid_params(path, "不能含有 NUL 字符");
    std::string pattern;
    pattern.reserve(text.size() + 2);
    pattern += '%';
    for (char character : text) {
        if (character == '%' || character == '_' || character == '\\')
            pattern += '\\';
        pattern += character;
    }
    pattern += '%';
    return pattern;
}

} // namespace vorn_core
