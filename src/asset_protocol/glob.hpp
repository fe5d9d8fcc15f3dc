#pragma once

#include <string>
#include <string_view>

namespace vorn_lib::asset_protocol {

// Matches a path against a glob pattern: "**" as a whole component matches any depth of folders
// (none included), "*" any run of characters within one component, "?" one character other than
// "/", and "\" makes the next character literal. Matching is case-sensitive; wildcards also match
// names that begin with a dot.
bool glob_match(std::string_view pattern, std::string_view path);

// Escapes the glob characters of a literal path so it can prefix a pattern.
std::string glob_escape(std::string_view literal);

} // namespace vorn_lib::asset_protocol
