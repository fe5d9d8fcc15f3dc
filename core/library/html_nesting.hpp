#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_core {

// How many elements may be open at once in an imported page. Real pages stay far below it; the HTML
// parser spends time that grows with the square of the depth, and frees its tree recursively.
inline constexpr std::size_t kMaxHtmlNesting = 256;

// The page with every start tag removed that would open an element past `limit`; text and all other
// markup stay. One pass over the bytes that follows the tag rules of an HTML5 tokenizer and estimates the
// parser's stack of open elements from above, so that what the parser then builds stays within the limit.
std::string limit_html_nesting(std::string_view html, std::size_t limit = kMaxHtmlNesting);

} // namespace vorn_core
