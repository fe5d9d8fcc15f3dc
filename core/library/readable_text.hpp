#pragma once

#include <string>
#include <vector>

namespace vorn_core {

// The readable part of a document: its title and its paragraphs in order.
struct ReadableText {
    std::string title;
    std::vector<std::string> paragraphs;
};

// Parses HTML with an HTML5 parser and keeps the title and the paragraphs of the main content block
// (the element that holds the most paragraph text), without scripts, navigation, headers and footers.
ReadableText readable_from_html(const std::string& html);

// Markdown reduced to plain paragraphs; the first heading becomes the title.
ReadableText readable_from_markdown(const std::string& markdown);

// Plain text split at blank lines.
ReadableText readable_from_plain_text(const std::string& text);

// Invalid UTF-8 sequences replaced with U+FFFD.
std::string valid_utf8(const std::string& text);

// Converts text in the named character set to UTF-8; unknown sets leave the text unchanged.
std::string to_utf8(const std::string& text, const std::string& charset);

// The charset named in a Content-Type value or in the first bytes of an HTML document, lower case.
std::string declared_charset(const std::string& content_type, const std::string& html);

} // namespace vorn_core
