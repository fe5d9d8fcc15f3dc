#include "library/readable_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <iconv.h>
#include <map>
#include <set>

#include <gumbo.h>

#include "library/html_nesting.hpp"

namespace vorn_core {

namespace {

// The walks below recurse; the parser's tree is already limited in depth, and this bound keeps them safe
// on any tree.
constexpr std::size_t kMaxWalkDepth = 4 * kMaxHtmlNesting;

struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

bool skipped_tag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_MENU:
        return true;
    default:
        return false;
    }
}

bool block_tag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIGCAPTION:
        return true;
    default:
        return false;
    }
}

std::string collapsed(const std::string& text)
{
    std::string result;
    bool space = false;
    for (char character : text) {
        if (character == ' ' || character == '\n' || character == '\t' || character == '\r' || character == '\f') {
            space = !result.empty();
            continue;
        }
        if (space)
            result += ' ';
        space = false;
        result += character;
    }
    return result;
}

void append_text(const GumboNode* node, std::string& out, std::size_t depth = 0)
{
    if (depth > kMaxWalkDepth)
        return;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
        out += node->v.text.text;
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    if (skipped_tag(node->v.element.tag))
        return;
    if (node->v.element.tag == GUMBO_TAG_BR) {
        out += '\n';
        return;
    }
    const GumboVector& children = node->v.element.children;
    for (unsigned index = 0; index < children.length; ++index)
        append_text(static_cast<const GumboNode*>(children.data[index]), out, depth + 1);
    if (block_tag(node->v.element.tag) || node->v.element.tag == GUMBO_TAG_DIV)
        out += ' ';
}

std::string text_of(const GumboNode* node)
{
    std::string text;
    append_text(node, text);
    return collapsed(text);
}

bool contains_block(const GumboNode* node, std::size_t depth = 0)
{
    if (node->type != GUMBO_NODE_ELEMENT || depth > kMaxWalkDepth)
        return false;
    const GumboVector& children = node->v.element.children;
    for (unsigned index = 0; index < children.length; ++index) {
        auto* child = static_cast<const GumboNode*>(children.data[index]);
        if (child->type != GUMBO_NODE_ELEMENT || skipped_tag(child->v.element.tag))
            continue;
        if (block_tag(child->v.element.tag) || contains_block(child, depth + 1))
            return true;
    }
    return false;
}

void collect_blocks(const GumboNode* node, std::vector<std::string>& blocks, std::size_t depth = 0)
{
    if (node->type != GUMBO_NODE_ELEMENT || skipped_tag(node->v.element.tag) || depth > kMaxWalkDepth)
        return;
    if (block_tag(node->v.element.tag) && !contains_block(node)) {
        std::string text = text_of(node);
        if (!text.empty())
            blocks.push_back(std::move(text));
        return;
    }
    const GumboVector& children = node->v.element.children;
    for (unsigned index = 0; index < children.length; ++index)
        collect_blocks(static_cast<const GumboNode*>(children.data[index]), blocks, depth + 1);
}

// Score of an element: the text length of its own paragraph children.
void find_main(const GumboNode* node, const GumboNode*& best, std::size_t& best_score, std::size_t depth = 0)
{
    if (node->type != GUMBO_NODE_ELEMENT || skipped_tag(node->v.element.tag) || depth > kMaxWalkDepth)
        return;
    std::size_t score = 0;
    const GumboVector& children = node->v.element.children;
    for (unsigned index = 0; index < children.length; ++index) {
        auto* child = static_cast<const GumboNode*>(children.data[index]);
        if (child->type == GUMBO_NODE_ELEMENT
            && (child->v.element.tag == GUMBO_TAG_P || child->v.element.tag == GUMBO_TAG_PRE
                || child->v.element.tag == GUMBO_TAG_BLOCKQUOTE))
            score += text_of(child).size();
    }
    if (node->v.element.tag == GUMBO_TAG_ARTICLE || node->v.element.tag == GUMBO_TAG_MAIN)
        score += score / 4;
    if (score > best_score) {
        best = node;
        best_score = score;
    }
    for (unsigned index = 0; index < children.length; ++index)
        find_main(static_cast<const GumboNode*>(children.data[index]), best, best_score, depth + 1);
}

const GumboNode* find_first(const GumboNode* node, GumboTag tag, std::size_t depth = 0)
{
    if (node->type != GUMBO_NODE_ELEMENT || depth > kMaxWalkDepth)
        return nullptr;
    if (node->v.element.tag == tag)
        return node;
    const GumboVector& children = node->v.element.children;
    for (unsigned index = 0; index < children.length; ++index)
        if (auto* found = find_first(static_cast<const GumboNode*>(children.data[index]), tag, depth + 1))
            return found;
    return nullptr;
}

std::string title_text(const GumboNode* title)
{
    std::string text;
    const GumboVector& children = title->v.element.children;
    for (unsigned index = 0; index < children.length; ++index) {
        auto* child = static_cast<const GumboNode*>(children.data[index]);
        if (child->type == GUMBO_NODE_TEXT)
            text += child->v.text.text;
    }
    return collapsed(text);
}

std::string trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Inline Markdown: images dropped, links reduced to their text, emphasis and code marks removed.
std::string plain_inline(const std::string& line)
{
    std::string out;
    for (std::size_t index = 0; index < line.size();) {
        bool image = line[index] == '!' && index + 1 < line.size() && line[index + 1] == '[';
        if (line[index] == '[' || image) {
            std::size_t open = image ? index + 1 : index;
            std::size_t close = line.find(']', open);
            if (close != std::string::npos && close + 1 < line.size() && line[close + 1] == '(') {
                std::size_t end = line.find(')', close);
                if (end != std::string::npos) {
                    if (!image)
                        out += line.substr(open + 1, close - open - 1);
                    index = end + 1;
                    continue;
                }
            }
        }
        char character = line[index];
        if (character == '*' || character == '`' || (character == '_' && index + 1 < line.size() && line[index + 1] == '_')) {
            index += character == '_' ? 2 : 1;
            continue;
        }
        out += character;
        ++index;
    }
    return out;
}

} // namespace

ReadableText readable_from_html(const std::string& html)
{
    ReadableText result;
    std::string limited = limit_html_nesting(html);
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, limited.data(), limited.size()));
    if (!output)
        return result;
    const GumboNode* root = output->root;
    if (const GumboNode* title = find_first(root, GUMBO_TAG_TITLE))
        result.title = title_text(title);
    const GumboNode* body = find_first(root, GUMBO_TAG_BODY);
    if (!body)
        body = root;
    if (result.title.empty()) {
        if (const GumboNode* heading = find_first(body, GUMBO_TAG_H1))
            result.title = text_of(heading);
    }
    const GumboNode* main = nullptr;
    std::size_t score = 0;
    find_main(body, main, score);
    if (!main || score < 200)
        main = body;
    collect_blocks(main, result.paragraphs);
    if (result.paragraphs.empty()) {
        std::string text = text_of(main);
        if (!text.empty())
            result.paragraphs.push_back(text);
    }
    return result;
}

ReadableText readable_from_markdown(const std::string& markdown)
{
    ReadableText result;
    std::string paragraph;
    bool in_code = false;
    auto flush = [&]() {
        std::string text = trim(paragraph);
        if (!text.empty())
            result.paragraphs.push_back(text);
        paragraph.clear();
    };
    for (const std::string& raw : lines_of(markdown)) {
        std::string line = trim(raw);
        if (line.rfind("```", 0) == 0 || line.rfind("~~~", 0) == 0) {
            flush();
            in_code = !in_code;
            continue;
        }
        if (in_code) {
            paragraph += (paragraph.empty() ? "" : "\n") + raw;
            continue;
        }
        if (line.empty()) {
            flush();
            continue;
        }
        if (line == "---" || line == "***" || line == "___")
            continue;
        std::size_t hashes = 0;
        while (hashes < line.size() && line[hashes] == '#')
            ++hashes;
        if (hashes > 0 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
            flush();
            std::string heading = plain_inline(trim(line.substr(hashes)));
            if (result.title.empty() && result.paragraphs.empty())
                result.title = heading;
            else
                result.paragraphs.push_back(heading);
            continue;
        }
        while (!line.empty() && line[0] == '>')
            line = trim(line.substr(1));
        bool item = false;
        if (line.size() > 1 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
            line = line.substr(2);
            item = true;
        } else {
            std::size_t digits = 0;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                ++digits;
            if (digits > 0 && digits + 1 < line.size() && line[digits] == '.' && line[digits + 1] == ' ') {
                line = line.substr(digits + 2);
                item = true;
            }
        }
        if (item)
            flush();
        paragraph += (paragraph.empty() ? "" : " ") + plain_inline(line);
        if (item)
            flush();
    }
    flush();
    return result;
}

ReadableText readable_from_plain_text(const std::string& text)
{
    ReadableText result;
    std::string paragraph;
    for (const std::string& raw : lines_of(text)) {
        std::string line = trim(raw);
        if (line.empty()) {
            if (!paragraph.empty())
                result.paragraphs.push_back(paragraph);
            paragraph.clear();
            continue;
        }
        paragraph += (paragraph.empty() ? "" : "\n") + line;
    }
    if (!paragraph.empty())
        result.paragraphs.push_back(paragraph);
    return result;
}

std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    for (std::size_t index = 0; index < size;) {
        unsigned char lead = bytes[index];
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && index + length <= size;
        for (std::size_t extra = 1; ok && extra < length; ++extra)
            ok = (bytes[index + extra] & 0xC0) == 0x80;
        if (ok && length == 2 && lead < 0xC2)
            ok = false;
        if (ok && length == 3) {
            char32_t point = ((lead & 0x0F) << 12) | ((bytes[index + 1] & 0x3F) << 6) | (bytes[index + 2] & 0x3F);
            ok = point >= 0x800 && (point < 0xD800 || point > 0xDFFF);
        }
        if (ok && length == 4) {
            char32_t point = ((lead & 0x07) << 18) | ((bytes[index + 1] & 0x3F) << 12) | ((bytes[index + 2] & 0x3F) << 6)
                | (bytes[index + 3] & 0x3F);
            ok = point >= 0x10000 && point <= 0x10FFFF;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++index;
            continue;
        }
        out.append(text, index, length);
        index += length;
    }
    return out;
}

std::string to_utf8(const std::string& text, const std::string& charset)
{
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return text;
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string out(text.size() * 4 + 16, '\0');
    char* input = const_cast<char*>(text.data());
    std::size_t input_left = text.size();
    char* output = out.data();
    std::size_t output_left = out.size();
    while (input_left > 0) {
        if (iconv(converter, &input, &input_left, &output, &output_left) == static_cast<std::size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL) {
                // Skip a byte that does not belong to the set.
                ++input;
                --input_left;
                continue;
            }
            break;
        }
    }
    iconv_close(converter);
    out.resize(out.size() - output_left);
    return out;
}

std::string declared_charset(const std::string& content_type, const std::string& html)
{
    auto find_charset = [](std::string text) -> std::string {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t at = text.find("charset=");
        if (at == std::string::npos)
            return {};
        at += 8;
        while (at < text.size() && (text[at] == '"' || text[at] == '\'' || text[at] == ' '))
            ++at;
        std::size_t end = at;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_'))
            ++end;
        return text.substr(at, end - at);
    };
    std::string charset = find_charset(content_type);
    if (charset.empty())
        charset = find_charset(html.substr(0, 2048));
    return charset;
}

} // namespace vorn_core
