// Arbitrary pages and Markdown files through the readable-text extraction of imports: nothing may crash
// or recurse without bound. With a small nesting limit, the tree the HTML parser builds from the bounded
// page must stay within twice it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "library/html_bounds.hpp"
#include "library/readable_text.hpp"
#include "support/gumbo_tree.hpp"

using namespace vorn_core;

namespace {

constexpr std::size_t kSmallLimit = 8;

using vorn_test::tree_depth;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string html(reinterpret_cast<const char*>(data), size);
    // The same bytes as a page (through the main-text search) and as a Markdown file.
    for (const ReadableText& text : { readable_from_html(html), readable_from_markdown(html) }) {
        for (const auto& paragraph : text.paragraphs)
            if (paragraph.empty())
                std::abort();
    }

    std::string limited = bounded_html(html, kSmallLimit);
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, limited.data(), limited.size());
    // Past the limit the parser adds the document, html and body and a text leaf, and formatting elements
    // it opens again after their parent closed, fewer than the limit again.
    if (tree_depth(output->document) > 2 * kSmallLimit + 4)
        std::abort();
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return 0;
}
