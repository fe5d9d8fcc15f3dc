/*
 * Rewrites an argument only when it starts with a URI scheme and is not valid UTF-8: complete
 * UTF-8 sequences are copied and every other byte becomes an uppercase percent escape.
 */
#include "framework/launch_argument.hpp"

#include "util/utf8.hpp"

namespace framework {
namespace {

    bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // GIO reads an argument as a URI when it starts with "scheme:".
    bool has_uri_scheme(std::string_view text)
    {
        // A letter, then letters, digits, '+', '-' or '.', up to a colon: "file:/x" and "C:\x"
        // count, "/a:b" and "1x:y" do not.
        if (text.empty() || !is_alpha(text.front()))
            return false;
        for (char c : text.substr(1)) {
            if (c == ':')
                return true;
            if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
                return false;
        }
        return false;
    }

} // namespace

std::string launch_argument(std::string_view argument)
{
    if (!has_uri_scheme(argument) || vorn::is_valid_utf8(argument))
        return std::string(argument);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    // Three output bytes per input byte is the most any byte can take.
    escaped.reserve(argument.size() * 3);
    while (!argument.empty()) {
        size_t length = vorn::utf8_sequence_length(argument);
        if (length > 0) {
            escaped += argument.substr(0, length);
            argument.remove_prefix(length);
            continue;
        }
        // A byte the helper reports as starting no sequence: 0xFF becomes "%FF".
        auto byte = static_cast<unsigned char>(argument.front());
        escaped += '%';
        escaped += hex[byte >> 4];
        escaped += hex[byte & 0xF];
        argument.remove_prefix(1);
    }
    return escaped;
}

} // namespace framework
