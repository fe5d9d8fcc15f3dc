#pragma once

#include <cstring>
#include <string>

namespace vorn {

// The text of an input or output error with a system error number: "<description> (os error N)".
inline std::string os_error_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace vorn
