#pragma once

#include <string>
#include <string_view>

namespace framework {

// A command-line argument as the application hands it on. Links reach a running instance as D-Bus
// strings, which must be UTF-8: a link holding other bytes would be dropped on the way with only a
// warning. In an argument that starts with a URI scheme such bytes become percent escapes, which is
// how the URL parser writes them anyway; every other argument stays as it is.
std::string launch_argument(std::string_view argument);

} // namespace framework
