#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vorn_lib::keys {

// Ref to stored value, in ascending byte order of the ref.
using SecretMap = std::map<std::string, std::string>;

// Reads the store file's text: one JSON object whose values are strings, white space around it
// allowed; a later duplicate member wins. The error is the reader's message, "{what} at line {l}
// column {c}" (e.g. "EOF while parsing a value at line 1 column 0").
vorn::Result<SecretMap> parse_secrets(std::string_view text);

// The written form: compact JSON, members in byte order, standard escapes, no trailing newline.
std::string serialize_secrets(const SecretMap& secrets);

} // namespace vorn_lib::keys
