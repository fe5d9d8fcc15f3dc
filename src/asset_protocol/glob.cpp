#include "asset_protocol/glob.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    bool match_from(std::string_view pattern, std::string_view path)
    {
        while (!pattern.empty()) {
            if (pattern.starts_with("/**") && (pattern.size() == 3 || pattern[3] == '/')) {
                // "/**" stands for no folder at all, or for "/" and any number of components.
                std::string_view rest = pattern.substr(3);
                if (match_from(rest, path))
                    return true;
                if (!path.starts_with('/'))
                    return false;
                if (rest.empty())
                    return true;
                for (size_t i = 1; i < path.size(); ++i) {
                    if (path[i] == '/' && match_from(rest, path.substr(i)))
                        return true;
                }
                return false;
            }
            char p = pattern.front();
            if (p == '*') {
                std::string_view rest = pattern.substr(1);
                // Tries the empty run first, then longer ones, stopping at a "/" or the end so "*"
                // never crosses a component.
                for (size_t i = 0;; ++i) {
                    if (match_from(rest, path.substr(i)))
                        return true;
                    if (i == path.size() || path[i] == '/')
                        return false;
                }
            }
            if (path.empty())
                return false;
            if (p == '?') {
                if (path.front() == '/')
                    return false;
            } else {
                // A lone "\" at the end of the pattern has nothing to escape and is matched
                // literally.
                if (p == '\\' && pattern.size() > 1) {
                    pattern.remove_prefix(1);
                    p = pattern.front();
                }
                if (p != path.front())
                    return false;
            }
            pattern.remove_prefix(1);
            path.remove_prefix(1);
        }
        return path.empty();
    }

} // namespace

bool glob_match(std::string_view pattern, std::string_view path) { return match_from(pattern, path); }

std::string glob_escape(std::string_view literal)
{
    std::string escaped;
    escaped.reserve(literal.size());
    for (char c : literal) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

} // namespace vorn_lib::asset_protocol
