#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_core {

// How many elements may be open at once in an imported page. Real pages stay far below it; the HTML
// parser spends time that grows with the square of the depth, and frees its tree recursively.
inline constexpr std::size_t kMaxHtmlNesting = 256;

// How many attributes a tag may carry into the parser, which compares each new attribute with those before
// it; the attributes of every html tag count together, and those of every body tag, as the parser merges
// them into one element. Real tags stay far below it.
inline constexpr std::size_t kMaxHtmlAttributes = 64;

// How many nodes the parser may build from an imported page: a fixed allowance and one more for every
// kHtmlBytesPerExtraNode bytes of the page. Each costs the parser up to a few hundred bytes; real pages hold
// a node per 40 bytes on average and per 18 at the densest we met, while a page of nothing but tags can
// hold one per 4 bytes.
inline constexpr std::size_t kMaxHtmlNodes = 250'000;
inline constexpr std::size_t kHtmlBytesPerExtraNode = 20;

// The parser looks through its stack of open elements at many tags (a p start tag, for one, looks for an
// open p to close), so a tag costs it about the depth it sits at. A page may spend kHtmlDepthAllowance
// times the nesting limit in depth over its tags, and kHtmlDepthPerByte more for every byte read so far;
// past that, elements open no deeper than a quarter of the limit, and elements that never stay open go
// where they would sit deeper. Only pages that keep dense tags near the nesting limit come so far.
inline constexpr std::size_t kHtmlDepthAllowance = 1024;
inline constexpr std::size_t kHtmlDepthPerByte = 16;

// The page with every start tag removed that would open an element past `nesting_limit`, every tag cut to
// its first kMaxHtmlAttributes attributes, and the page cut off where its nodes pass their bound; past the
// depth allowance, also the tags that go there and every end tag of a p that is not open, of which the
// parser would make an empty p, each line break or block edge among them left as a newline. Text and all
// other markup stay. One pass over the bytes that follows the tag rules of an HTML5 tokenizer and
// estimates the parser's stack of open elements from above, so that what the parser then builds stays
// within the limit.
std::string bounded_html(std::string_view html, std::size_t nesting_limit = kMaxHtmlNesting);

// White space as HTML counts it.
inline bool is_html_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace vorn_core
