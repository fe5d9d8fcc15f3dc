// The readable text of pages and Markdown files shaped to be slow or greedy, and the bounds the page
// passes through before the HTML parser sees it. Their time and memory are measured in
// bench/core/bench_readable_text.
#include <gtest/gtest.h>

#include <gumbo.h>

#include "hostile_documents.hpp"
#include "library/html_bounds.hpp"
#include "library/readable_text.hpp"
#include "support/gumbo_tree.hpp"

namespace core_test {
namespace {

using namespace vorn_core;

using vorn_test::tree_depth;

// Parses with Gumbo's default options, measures the tree from its document node, then frees the
// whole parse output, so the returned shape holds only values and no pointer into the freed tree.
vorn_test::TreeShape parsed_shape(const std::string& html)
{
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    vorn_test::TreeShape shape = vorn_test::tree_shape(output->document);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return shape;
}

// Keeps only the deepest path of the shape; the nesting tests compare it with kMaxHtmlNesting.
std::size_t parsed_depth(const std::string& html)
{
    return parsed_shape(html).deepest;
}

// The words of a page, each tag and run of blanks made one space.
std::string words_of(const std::string& html)
{
    std::string text;
    bool in_tag = false;
    // A '<' opens a tag and a '>' closes one; every character inside a tag, the closing '>'
    // itself, spaces and newlines are blank, and a run of blanks adds at most one space. For
    // example, "<p>a  b</p>" gives " a b ". Tabs and carriage returns are not treated as blank.
    for (char character : html) {
        if (character == '<' || character == '>')
            in_tag = character == '<';
        bool blank = in_tag || character == '>' || character == ' ' || character == '\n';
        if (!blank)
            text += character;
        else if (text.empty() || text.back() != ' ')
            text += ' ';
    }
    return text;
}

// Each hostile shape is built at two sizes. The test checks that its phrase survives into the
// title or into some paragraph, that no paragraph is empty, and that the extracted text is no
// longer than its source.
TEST(ReadableText, HostileDocumentsStillGiveTheirText)
{
    for (const hostile::Shape& shape : hostile::shapes()) {
        // 16 << 10 is 16384 bytes and 1 << 20 is 1048576 bytes.
        for (std::size_t size : { std::size_t(16) << 10, std::size_t(1) << 20 }) {
            SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(size) + " bytes");
            std::string document = shape.build(size);
            ReadableText text = shape.format == hostile::Format::Html ? readable_from_html(document)
                                                                      : readable_from_markdown(document);
            std::size_t total = text.title.size();
            bool found = text.title.find(shape.phrase) != std::string::npos;
            for (const auto& paragraph : text.paragraphs) {
                EXPECT_FALSE(paragraph.empty());
                total += paragraph.size();
                found = found || paragraph.find(shape.phrase) != std::string::npos;
            }
            EXPECT_TRUE(found);
            EXPECT_LE(total, document.size());
        }
    }
}

// Each case follows a "# T" heading, and only the paragraphs are compared. An empty expected
// paragraph means the case must yield no paragraph at all.
TEST(ReadableText, MarkdownKeepsLinkTextAndDropsMarks)
{
    struct Case {
        std::string markdown;
        std::string paragraph;
    };
    // Complete links and images go by their marks: a link keeps its text and an image leaves
    // nothing, hence the two spaces after "or". A bare "[this]", an unclosed "[open](" and an
    // unclosed "[a](b" stay as written. Quote markers, bold, italic and code marks are dropped,
    // and a line of only '>' yields nothing.
    std::vector<Case> cases {
        { "see [the docs](x) and [this] or ![img](y) [open](", "see the docs and [this] or  [open](" },
        { "> > quoted **twice**", "quoted twice" },
        { ">>>", "" },
        { "[a](b)[c](d) [e]](f)", "ac [e]](f)" },
        { "[x] *y* [a](b __c__ `d`", "[x] y [a](b c d" },
    };
    for (const auto& item : cases) {
        ReadableText text = readable_from_markdown("# T\n\n" + item.markdown);
        std::vector<std::string> expected;
        if (!item.paragraph.empty())
            expected.push_back(item.paragraph);
        EXPECT_EQ(text.paragraphs, expected) << item.markdown;
    }
}

TEST(ReadableText, TheFirstOfEqualBlocksIsTheMainText)
{
    // "one " plus 260 'w' and "two " plus 260 'w' are both 264 characters, so the two div blocks
    // hold text of equal length.
    std::string paragraph(260, 'w');
    std::string page = "<body><div><p>one " + paragraph + "</p></div><div><div><p>two " + paragraph
        + "</p></div></div><article><p>third</p></article></body>";
    ReadableText text = readable_from_html(page);
    // Exactly one paragraph that starts "one " means the first equal block wins. It wins over the
    // more deeply nested second block and over the short article paragraph.
    ASSERT_EQ(text.paragraphs.size(), 1u);
    EXPECT_EQ(text.paragraphs[0].substr(0, 4), "one ");
}

TEST(HtmlBounds, TreesStayWithinTheNestingLimit)
{
    // Past the limit the parser adds only the document, html and body nodes and a text leaf.
    const std::vector<std::string> units { "<div>", "<b><table><td></b>x", "<b><i><table><td></i></b>x",
        "<table><td>", "<table><tr><td>", "<table><tbody><tr><td>", "<table><col><td>", "<table><caption><table><td>",
        "<svg><title><div>", "<math><mi>", "<ul><li>", "<dl><dt><dd>", "<b><div></b>", "<div><<v>",
        // Elements the parser closes on its own, before the end tag that would close the ones above them.
        "<p><div></p>", "<p><article><x></p>", "<form><div></form>", "<table><colgroup><div></colgroup>",
        "<e><table><td><e><h><isindex>", "<d><n><table><col>", "<li><x>", "<n><span></v></span><v></span>",
        "<svg><v><a></ue>", "<v><b><i><s></n><e><table><td></b></i></s>",
        // End tags the parser reads as text or comment.
        "<div><!-- ></div> -->", "<div><iframe></div></iframe>", "<div><title></div></title>",
        "<svg><g><![CDATA[ > </g> ]]>", "<svg><foreignObject><div><style></div></style>" };
    // Each unit is repeated 2000 times so that, left alone, the parser would nest far past the
    // limit.
    for (const auto& unit : units) {
        std::string page;
        for (int index = 0; index < 2000; ++index)
            page += unit;
        EXPECT_LE(parsed_depth(bounded_html(page)), kMaxHtmlNesting + 4) << unit;
    }
    // Formatting elements the parser opens again after their parent closed can pass the estimate, by less
    // than the limit again; the walks over the tree stop at four times the limit.
    const std::vector<std::string> reopened { "<n><span><b><b></b></span><n>", "<span><b><b><b></b></span><n>",
        "<span><b a=1><b a=2><b a=3><b a=4><b a=5></b></span><n>" };
    // These units are allowed twice the nesting limit plus four, unlike the bound used for the
    // units above.
    for (const auto& unit : reopened) {
        std::string page;
        for (int index = 0; index < 2000; ++index)
            page += unit;
        EXPECT_LE(parsed_depth(bounded_html(page)), 2 * kMaxHtmlNesting + 4) << unit;
    }
}

TEST(HtmlBounds, TagsThatKeepOpeningDeepStopPastTheDepthAllowance)
{
    auto divs = [](int count) {
        std::string head;
        for (int index = 0; index < count; ++index)
            head += "<div>";
        return head;
    };
    // Each paragraph carries the hostile sentence twice, so real words sit between the tags that
    // keep opening.
    const std::string sentence = "<p>" + hostile::kSentence + hostile::kSentence + "</p>\n";
    struct Case {
        std::string head;
        std::string unit;
        bool whole;
    };
    // Deep pages with text between their tags stay whole; tags that keep sitting near the limit go past the
    // allowance, and with them the empty paragraphs the parser would make of stray end tags, but no word.
    const std::vector<Case> cases {
        { divs(200), sentence, true },
        { divs(250), sentence, true },
        { "", "<p><div>word</p>", false },
        { divs(200), "<p>words</p>", false },
        { divs(200), "<li><p>x</li>", false },
        { divs(200), "<hr>word<br>", false },
        { divs(200), "<img>word</br>", false },
    };
    // Each case runs at 100 KiB and at 1 MiB. "whole" says whether bounded_html must return the
    // page unchanged. Whether cut or not, the words must match, so bounding removes only tags and
    // never text. The summed depth must stay under a fixed allowance plus a per-byte share of the
    // page size.
    for (const auto& item : cases) {
        for (std::size_t size : { std::size_t(100) << 10, std::size_t(1) << 20 }) {
            std::string page = hostile::repeated(item.head, item.unit, size);
            std::string bounded = bounded_html(page);
            SCOPED_TRACE(item.unit + " at " + std::to_string(size) + " bytes");
            EXPECT_EQ(bounded == page, item.whole);
            EXPECT_TRUE(words_of(bounded) == words_of(page));
            EXPECT_LE(parsed_shape(bounded).summed_depth,
                kHtmlDepthAllowance * kMaxHtmlNesting + kHtmlDepthPerByte * page.size());
        }
    }
}

TEST(HtmlBounds, TagsKeepTheirFirstAttributesAndAllElse)
{
    // Each attribute's quoted value holds a '>', so a tag can only be bounded correctly if quotes
    // are parsed. For example, letter 'a' with count 2 gives ` a0="1>2" a1="1>2"`.
    auto attributes = [](char letter, std::size_t count) {
        std::string text;
        for (std::size_t index = 0; index < count; ++index)
            text += std::string(" ") + letter + std::to_string(index) + "=\"1>2\"";
        return text;
    };
    const std::size_t kept = kMaxHtmlAttributes;
    struct Case {
        std::string html;
        std::string bounded;
    };
    // At the limit a tag is unchanged. With 300 attributes it keeps the first kMaxHtmlAttributes,
    // including on a self-closing SVG tag, an end tag and an unterminated tag at the end of the
    // page. For body tags the second tag gets only what the first left (kept - 40), and once the
    // body is full a later body tag keeps none. The html tag's three attributes are kept as given.
    std::vector<Case> cases {
        { "<p" + attributes('a', kept) + ">x</p>", "<p" + attributes('a', kept) + ">x</p>" },
        { "<p" + attributes('a', 300) + ">x</p>", "<p" + attributes('a', kept) + ">x</p>" },
        { "<svg><path" + attributes('a', 300) + "/>", "<svg><path" + attributes('a', kept) + "/>" },
        { "x</p" + attributes('a', 300) + ">y", "x</p" + attributes('a', kept) + ">y" },
        { "x<p" + attributes('a', 300), "x<p" + attributes('a', kept) },
        // The parser merges every body tag's attributes into one element.
        { "<body" + attributes('a', 40) + "><body" + attributes('b', 40) + "><html" + attributes('c', 3) + ">",
            "<body" + attributes('a', 40) + "><body" + attributes('b', kept - 40) + "><html" + attributes('c', 3)
                + ">" },
        { "<body" + attributes('a', kept) + "><p>x</p><body b>", "<body" + attributes('a', kept) + "><p>x</p><body>" },
    };
    for (const auto& item : cases)
        EXPECT_EQ(bounded_html(item.html), item.bounded) << item.html.substr(0, 80);
    // A tag dropped past the nesting limit leaves the '<' before it as text.
    EXPECT_EQ(bounded_html("<div><<v>v>", 1), "<div>&lt;v>");
}

TEST(HtmlBounds, PagesAreCutWhereTheirNodesPassTheBound)
{
    // A plain 10 MiB page needs no cut and must come back byte for byte.
    std::string plain = hostile::plain_page(10 << 20);
    EXPECT_EQ(bounded_html(plain), plain);
    std::string dense;
    // The loop appends "<i>N</i>" until the page reaches 4 << 20 = 4194304 bytes, making a page
    // dense in nodes.
    for (std::size_t index = 0; dense.size() < (4u << 20); ++index)
        dense += "<i>" + std::to_string(index) + "</i>";
    std::string bounded = bounded_html(dense);
    EXPECT_LT(bounded.size(), dense.size());
    // A compare result of zero means the bounded page is an exact prefix of the dense one, so the
    // page was cut rather than rewritten.
    EXPECT_EQ(dense.compare(0, bounded.size(), bounded), 0);
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, bounded.data(), bounded.size());
    std::size_t nodes = 0;
    // An explicit stack walks the tree instead of recursion. Only document and element nodes have
    // children; text nodes are counted as leaves.
    std::vector<const GumboNode*> pending { output->document };
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        ++nodes;
        const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
            : node->type == GUMBO_NODE_ELEMENT ? &node->v.element.children
                                               : nullptr;
        for (unsigned index = 0; children && index < children->length; ++index)
            pending.push_back(static_cast<const GumboNode*>(children->data[index]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    // The node budget grows with the page: kMaxHtmlNodes, plus one node per kHtmlBytesPerExtraNode
    // bytes of the source, plus four.
    EXPECT_LE(nodes, kMaxHtmlNodes + dense.size() / kHtmlBytesPerExtraNode + 4);
}

TEST(HtmlBounds, TextThatIsNotMarkupHoldsNoTag)
{
    struct Case {
        std::string html;
        std::string bounded;
    };
    // In title, SVG title, script and plaintext text, every '<' becomes "&lt;", so the bounds
    // never see a tag there. A comment passes untouched, and the "<![" that opens an SVG CDATA
    // section becomes "<!-[".
    std::vector<Case> cases {
        { "<title>a<b</title><p>x", "<title>a&lt;b</title><p>x" },
        { "<svg><title><g></g></title></svg>", "<svg><title>&lt;g>&lt;/g></title></svg>" },
        { "<script>if (a<b) x('</div>')</script>", "<script>if (a&lt;b) x('&lt;/div>')</script>" },
        { "<plaintext><p>x", "<plaintext>&lt;p>x" },
        { "<!-- a > <p> -->b", "<!-- a > <p> -->b" },
        { "<svg><![CDATA[<p>]]></svg>", "<svg><!-[CDATA[<p>]]></svg>" },
    };
    for (const auto& item : cases)
        EXPECT_EQ(bounded_html(item.html), item.bounded) << item.html;
    // The escaped title still reads back as its plain text, with '&' and '<' intact.
    EXPECT_EQ(readable_from_html("<title>Fish & <chips></title>").title, "Fish & <chips>");
}

} // namespace
} // namespace core_test
