/*
 * Turns imported pages, Markdown and plain text into a title and a list of paragraphs, and
 * prepares fetched bytes as valid UTF-8. For HTML, the page is first bounded by bounded_html and
 * parsed with gumbo. The title comes from the title element or the first h1, find_main picks the
 * element holding the most paragraph text, and collect_blocks gathers the innermost block elements
 * under it. The recursive walks stop at kMaxWalkDepth, and find_main keeps its own stack. Markdown
 * and plain text are read line by line.
 */
#include "library/readable_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <iconv.h>
#include <map>
#include <set>

#include <gumbo.h>

#include "library/html_bounds.hpp"

namespace vorn_core {

namespace {

// The walks below recurse; the parser's tree is already limited in depth, and this bound keeps them safe
// on any tree.
constexpr std::size_t kMaxWalkDepth = 4 * kMaxHtmlNesting;

// The parser keeps no parse errors: each would hold a copy of the open elements, and a page can be made
// of little else (a NUL byte is one).
const GumboOptions& parse_options()
{
    // Built once on first use; the deleter hands gumbo_destroy_output this same object that the
    // parse uses.
    static const GumboOptions options = [] {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        return options;
    }();
    return options;
}

struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&parse_options(), output); }
};

// Elements whose whole subtree is left out of the text, of the main-element search and of block
// collection.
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

// Elements that close a paragraph; each becomes one entry in collect_blocks when it holds no
// nested block.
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

// Runs of HTML white space become one space, and leading and trailing white space is dropped: "  a
// \n b  " gives "a b". A space is written only before the next non-space character, which is why
// trailing blanks vanish.
std::string collapsed(const std::string& text)
{
    std::string result;
    bool space = false;
    for (char character : text) {
        if (is_html_space(character)) {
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

// Concatenates raw text in document order. A br becomes a newline, and the end of a block or div
// adds a space, so words from adjacent blocks do not run together once collapsed. Below
// kMaxWalkDepth, text is dropped.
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

// True when a block element lies anywhere below the node, not counting the node itself and
// skipping the subtrees of skipped tags.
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

// A block with no block inside it becomes one paragraph; a block that nests others is descended
// into, so only the innermost blocks give text, and empty text gives no entry.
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

// The length that `collapsed` gives a piece of text, kept so that pieces can be joined without the text:
// the count of other characters, of the runs of blanks between them, and whether blanks lead or trail.
struct CollapsedLength {
    // Counted in bytes, so a three-byte UTF-8 character weighs three, just as in
    // collapsed(text).size().
    std::size_t characters = 0;
    std::size_t gaps = 0;
    bool leading_space = false;
    bool trailing_space = false;

    // Equals collapsed(text).size() for the text measured: characters plus one space per inner
    // gap, since leading and trailing blanks add nothing.
    std::size_t size() const { return characters + gaps; }

    // Joins a measured piece after this one as if their texts were concatenated. An empty piece
    // only carries its blanks forward; a first non-empty piece takes over and keeps whether any
    // blank came before it; otherwise one gap is added where either side has a blank at the seam.
    // Example: "a " then " b" gives 2 characters and 1 gap, size 3, as "a b".
    void append(const CollapsedLength& next)
    {
        if (next.characters == 0) {
            trailing_space = trailing_space || next.leading_space;
            if (characters == 0)
                leading_space = trailing_space;
            return;
        }
        if (characters == 0) {
            bool space = leading_space || trailing_space || next.leading_space;
            *this = next;
            leading_space = space;
            return;
        }
        gaps += next.gaps + (trailing_space || next.leading_space ? 1 : 0);
        characters += next.characters;
        trailing_space = next.trailing_space;
    }

    // A gap is counted only when a non-blank follows a blank after earlier non-blanks: "a  b "
    // gives 2 characters, 1 gap and trailing_space set.
    void append(const char* text)
    {
        for (; *text; ++text) {
            if (is_html_space(*text)) {
                trailing_space = true;
                leading_space = leading_space || characters == 0;
                continue;
            }
            gaps += characters > 0 && trailing_space ? 1 : 0;
            ++characters;
            trailing_space = false;
        }
    }
};

// Elements whose text length counts toward their parent's score in find_main.
bool scores_children(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT
        && (node->v.element.tag == GUMBO_TAG_P || node->v.element.tag == GUMBO_TAG_PRE
            || node->v.element.tag == GUMBO_TAG_BLOCKQUOTE);
}

// The element that holds the most paragraph text: its score is the text length of its own paragraph
// children, and the first of equal scores wins. One walk from the leaves up gives every element the
// length of its text, so no text is measured twice however deep the paragraphs nest.
const GumboNode* find_main(const GumboNode* root, std::size_t& best_score)
{
    // One entered element: next_child is where its children resume, text is the measured length of
    // its text so far, and score is the length of its p, pre and blockquote children.
    struct Open {
        const GumboNode* node;
        std::size_t order;
        unsigned next_child = 0;
        CollapsedLength text {};
        std::size_t score = 0;
    };
    const GumboNode* best = nullptr;
    std::size_t best_order = 0;
    best_score = 0;
    // A root that is not an element, or is skipped, gives no main element and a zero score.
    if (root->type != GUMBO_NODE_ELEMENT || skipped_tag(root->v.element.tag))
        return best;
    std::size_t started = 0;
    std::vector<Open> open { { root, started++ } };
    while (!open.empty()) {
        Open& top = open.back();
        const GumboVector& children = top.node->v.element.children;
        if (top.next_child < children.length) {
            auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA
                || child->type == GUMBO_NODE_WHITESPACE)
                top.text.append(child->v.text.text);
            else if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BR)
                top.text.append("\n");
            else if (child->type == GUMBO_NODE_ELEMENT && !skipped_tag(child->v.element.tag)
                && open.size() <= kMaxWalkDepth)
                open.push_back({ child, started++ });
            continue;
        }
        // Copied before pop_back, because top refers into the vector.
        Open done = top;
        open.pop_back();
        GumboTag tag = done.node->v.element.tag;
        // The same separator append_text adds, so the measured lengths match text_of.
        if (block_tag(tag) || tag == GUMBO_TAG_DIV)
            done.text.append(" ");
        // article and main get a quarter more: a score of 400 becomes 500.
        if (tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_MAIN)
            done.score += done.score / 4;
        // order is the pre-order index at which an element was entered. Children finish before
        // their ancestors, so on equal scores the ancestor, entered earlier, replaces the child.
        // While every score is 0, best stays null.
        if (done.score > best_score || (done.score == best_score && best && done.order < best_order)) {
            best = done.node;
            best_order = done.order;
            best_score = done.score;
        }
        if (!open.empty()) {
            // The finished child's length is added to its parent's text, and to the parent's score
            // only when the child is p, pre or blockquote.
            open.back().text.append(done.text);
            if (scores_children(done.node))
                open.back().score += done.text.size();
        }
    }
    return best;
}

// Pre-order search for the first element with the tag, giving up below kMaxWalkDepth.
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

// Only the direct text children of the title count.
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

// Strips spaces, tabs and carriage returns but not newlines, so a CRLF line loses its \r.
std::string trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Splits on '\n' and keeps a last, possibly empty piece: "a\nb\n" gives "a", "b" and "", and empty
// text gives one empty line. The loop runs while start <= size so that this final piece is
// produced.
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

// Where a character next occurs at or after a point, for points that only move forward: however often it
// is asked, each byte is looked at once.
class NextOf {
public:
    NextOf(const std::string& text, char wanted)
        : m_text(text)
        , m_wanted(wanted)
    {
    }

    // The cached answer is reused while the point asked rises but stays at or before it, so a run
    // of rising questions scans each byte once. A point past the cached hit, or behind the last
    // question, searches again. A cached npos stays valid for any later point.
    std::size_t at_or_after(std::size_t at)
    {
        if (!m_searched || at < m_asked || (m_found != std::string::npos && at > m_found))
            m_found = m_text.find(m_wanted, at);
        m_searched = true;
        m_asked = at;
        return m_found;
    }

private:
    const std::string& m_text;
    char m_wanted;
    std::size_t m_asked = 0;
    std::size_t m_found = std::string::npos;
    bool m_searched = false;
};

// Inline Markdown: images dropped, links reduced to their text, emphasis and code marks removed.
std::string plain_inline(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    NextOf next_close(line, ']');
    NextOf next_end(line, ')');
    // Cleared once no ']' or no ')' follows: no later bracket can open a link, and brackets are plain text.
    bool links = true;
    // Characters that stop the fast copy of plain runs; '[' and '!' stop it only while a link can
    // still occur.
    auto marks = [&links](char character) {
        return character == '*' || character == '`' || character == '_' || (links && (character == '[' || character == '!'));
    };
    for (std::size_t index = 0; index < line.size();) {
        std::size_t run = index;
        while (run < line.size() && !marks(line[run]))
            ++run;
        out.append(line, index, run - index);
        if ((index = run) == line.size())
            break;
        bool image = line[index] == '!' && index + 1 < line.size() && line[index + 1] == '[';
        if (links && (line[index] == '[' || image)) {
            std::size_t open = image ? index + 1 : index;
            // close is the next ']' and end the next ')' after it. If either is missing, no later
            // bracket can close a link, so links is cleared for the rest of the line.
            std::size_t close = next_close.at_or_after(open);
            std::size_t end = close == std::string::npos ? close : next_end.at_or_after(close);
            links = end != std::string::npos;
            // Only a ']' followed directly by '(' makes a link: "[text](target)" keeps "text", and
            // "![alt](src)" keeps nothing. Index then moves past the ')'. Otherwise the bracket
            // falls through and is copied as plain text.
            if (links && close + 1 < line.size() && line[close + 1] == '(') {
                if (!image)
                    out.append(line, open + 1, close - open - 1);
                index = next_end.at_or_after(close) + 1;
                continue;
            }
        }
        char character = line[index];
        // '*' and '`' are dropped one at a time, but underscores only in pairs, so single
        // underscores inside words stay.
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
    // Bounded before parsing, so the tree stays within the nesting, attribute and node limits.
    std::string limited = bounded_html(html);
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&parse_options(), limited.data(), limited.size()));
    if (!output)
        return result;
    const GumboNode* root = output->root;
    if (const GumboNode* title = find_first(root, GUMBO_TAG_TITLE))
        result.title = title_text(title);
    const GumboNode* body = find_first(root, GUMBO_TAG_BODY);
    // A tree without a body is read from its root.
    if (!body)
        body = root;
    if (result.title.empty()) {
        if (const GumboNode* heading = find_first(body, GUMBO_TAG_H1))
            result.title = text_of(heading);
    }
    std::size_t score = 0;
    const GumboNode* main = find_main(body, score);
    // When the best element holds fewer than 200 bytes of paragraph text, the guess is not used
    // and the whole body is read.
    if (!main || score < 200)
        main = body;
    collect_blocks(main, result.paragraphs);
    // A page with no blocks is kept as one paragraph of its whole collapsed text.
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
            result.paragraphs.push_back(std::move(text));
        paragraph.clear();
    };
    for (const std::string& raw : lines_of(markdown)) {
        std::string line = trim(raw);
        // A fence line toggles code mode and is dropped itself; lines inside the fence are kept
        // raw and untrimmed, joined by newlines.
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
        // Thematic breaks are dropped without ending the paragraph.
        if (line == "---" || line == "***" || line == "___")
            continue;
        std::size_t hashes = 0;
        while (hashes < line.size() && line[hashes] == '#')
            ++hashes;
        // A heading needs 1 to 6 '#' followed by a space: "## Intro" is a heading, but "#tag" and
        // "####### x" are not. A heading that comes before any title or paragraph becomes the
        // title; later ones become paragraphs of their own.
        if (hashes > 0 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
            flush();
            std::string heading = plain_inline(trim(line.substr(hashes)));
            if (result.title.empty() && result.paragraphs.empty())
                result.title = heading;
            else
                result.paragraphs.push_back(heading);
            continue;
        }
        if (!line.empty() && line[0] == '>')
            line.erase(0, std::min(line.find_first_not_of("> \t\r"), line.size()));
        bool item = false;
        // Items start with "- ", "* ", "+ " or digits followed by ". "; each item is flushed
        // before and after, so it stands as a paragraph of its own.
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
        // Consecutive lines of one paragraph are joined with a single space.
        if (!paragraph.empty())
            paragraph += ' ';
        paragraph += plain_inline(line);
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
    // Blank lines separate paragraphs; lines within one are trimmed and keep their line breaks.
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

// Copies well-formed UTF-8 and replaces each byte that does not start a valid sequence with
// U+FFFD, then resumes at the next byte. Overlong forms (C0 and C1 leads, three-byte below U+0800,
// four-byte below U+10000), surrogates and points above U+10FFFF are refused.
std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    for (std::size_t index = 0; index < size;) {
        unsigned char lead = bytes[index];
        // The lead byte gives the length: 0xE4 has top bits 1110, so 3; a continuation byte 0x80
        // to 0xBF, or F8 and above, gives 0.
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
            // U+FFFD in UTF-8, written once per bad byte, so a truncated sequence E4 80 at the end
            // yields two of them.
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
    // Names are compared exactly as given; declared_charset lowercases them, so a declared "UTF-8"
    // matches here.
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return text;
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    // An unknown charset returns the bytes unchanged.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return text;
    // The output is sized at four bytes per input byte plus 16. A conversion error other than a
    // bad or truncated input sequence ends the loop, keeping what was converted so far.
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
    // Cuts the string back to the bytes actually written.
    out.resize(out.size() - output_left);
    return out;
}

std::string declared_charset(const std::string& content_type, const std::string& html)
{
    // Lowercases the text and takes what follows the first "charset=", past quotes and spaces, up
    // to the first character that is not a letter, digit, '-' or '_': "Text/HTML;
    // Charset=\"ISO-8859-1\"" gives "iso-8859-1".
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
