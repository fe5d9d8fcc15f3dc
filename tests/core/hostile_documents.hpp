/*
 * Each builder pads a fixed head with copies of a unit through `repeated` until the text plus an
 * optional tail reaches the requested size. Unless the head alone is longer, the result is at
 * least that size and less than one unit past it. `shapes` gathers the hostile builders into one
 * table, each with its format and the phrase the reader must still recover. The two plain builders
 * stay outside the table as baselines.
 */
#pragma once
// Documents shaped to make a reader slow or greedy, each grown to about a given size, beside a plain page
// and a plain Markdown file of the same size to compare them with.
#include <cstddef>
#include <string>
#include <vector>

namespace hostile {

enum class Format { Html, Markdown };

struct Shape {
    // Short label for the shape; several labels are the very markup the shape repeats.
    const char* name;
    Format format;
    // The document at about `size` bytes.
    std::string (*build)(std::size_t size);
    // A phrase the reader must still find, empty when the document holds no readable text of its own.
    const char* phrase;
};

// Worked example: head 10 bytes, unit 4, tail 3, size 20; appends run while 10+3 and 14+3 are
// below 20, giving 18, and the result is 21 bytes.
inline std::string repeated(
    std::string document, const std::string& unit, std::size_t size, const std::string& tail = {})
{
    // No result is longer than size plus tail plus one unit, unless the head already is, so one
    // reservation covers every append.
    document.reserve(size + tail.size() + unit.size());
    while (document.size() + tail.size() < size)
        document += unit;
    return document + tail;
}

inline const std::string kSentence = "The tide came in slowly over the flat grey sand of the bay. ";

inline std::string plain_page(std::size_t size)
{
    return repeated("<html><head><title>Plain</title></head><body><article>",
        "<p>" + kSentence + kSentence + "</p>\n", size, "</article></body></html>");
}

inline std::string plain_markdown(std::size_t size)
{
    return repeated("# Plain\n\n", kSentence + "*tide* and [sand](https://example.org/sand).\n\n", size);
}

inline std::string null_bytes(std::size_t size)
{
    std::string head;
    for (int index = 0; index < 250; ++index)
        head += "<div>";
    // 250 divs opened and never closed, one sentence, then the rest filled with 1 KB blocks of NUL
    // bytes.
    return repeated(head + "<p>" + kSentence + "</p>", std::string(1024, '\0'), size);
}

inline std::string stray_end_tags(std::size_t size)
{
    // The end tag closes an element that was never opened, repeated to the end.
    return repeated("<p>" + kSentence + "</p>", "</x>", size);
}

inline std::string many_attributes(std::size_t size)
{
    std::string page = "<p";
    page.reserve(size + 64);
    // Each attribute gets a fresh name a0, a1, …, so none repeats; 80 bytes are left for the
    // closing `>`, sentence and `</p>`.
    for (std::size_t index = 0; page.size() + 80 < size; ++index)
        page += " a" + std::to_string(index) + "=1";
    return page + ">" + kSentence + "</p>";
}

inline std::string body_attributes(std::size_t size)
{
    std::string page = "<p>" + kSentence + "</p>";
    page.reserve(size + 64);
    // The unit changes each step, so `repeated` cannot be used; the last tag may run past `size`.
    for (std::size_t index = 0; page.size() < size; ++index)
        page += "<body a" + std::to_string(index) + ">";
    return page;
}

inline std::string tags_with_many_attributes(std::size_t size)
{
    std::string tag = "<span";
    // Attributes a0 to a99 carry no values; the tag is never closed, so each copy opens another
    // span.
    for (int index = 0; index < 100; ++index)
        tag += " a" + std::to_string(index);
    return repeated("<p>" + kSentence + "</p>", tag + ">", size);
}

inline std::string nested_blockquotes(std::size_t size)
{
    std::string head;
    for (int index = 0; index < 250; ++index)
        head += "<blockquote>";
    // All text sits inside the 250th unclosed blockquote.
    return repeated(head, kSentence, size);
}

inline std::string cells_past_formatting(std::size_t size)
{
    // Bold opens outside a table cell and is closed inside it, over and over.
    return repeated("<p>" + kSentence + "</p>", "<b><table><td></b>x", size);
}

inline std::string paragraphs_closed_early(std::size_t size)
{
    // A div opened inside a paragraph, then the paragraph closed after it.
    return repeated("<p>" + kSentence + "</p>", "<p><div></p>", size);
}

inline std::string markdown_brackets(std::size_t size)
{
    // After one plain line, the rest is a single line of `[` with no newline.
    return repeated(kSentence + "\n", "[", size);
}

inline std::string markdown_open_links(std::size_t size)
{
    return repeated(kSentence + "\n", "[a](", size);
}

inline std::string markdown_quotes(std::size_t size)
{
    // The tail ends the line of `>` with a letter.
    return repeated(kSentence + "\n", ">", size, "x");
}

inline const std::vector<Shape>& shapes()
{
    // A function-local static: built once on the first call, then returned by reference.
    static const std::vector<Shape> all {
        { "nul bytes after 250 divs", Format::Html, null_bytes, "tide came in" },
        { "stray end tags", Format::Html, stray_end_tags, "tide came in" },
        { "one tag, many attributes", Format::Html, many_attributes, "tide came in" },
        { "repeated <body aN>", Format::Html, body_attributes, "tide came in" },
        { "tags of 100 attributes", Format::Html, tags_with_many_attributes, "tide came in" },
        { "250 nested blockquotes", Format::Html, nested_blockquotes, "tide came in" },
        { "<b><table><td></b>x", Format::Html, cells_past_formatting, "tide came in" },
        { "<p><div></p>", Format::Html, paragraphs_closed_early, "tide came in" },
        { "markdown line of [", Format::Markdown, markdown_brackets, "tide came in" },
        { "markdown line of [a](", Format::Markdown, markdown_open_links, "tide came in" },
        { "markdown line of >", Format::Markdown, markdown_quotes, "" },
    };
    return all;
}

} // namespace hostile
