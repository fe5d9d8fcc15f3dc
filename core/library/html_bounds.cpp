#include "library/html_bounds.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <vector>

#include <gumbo.h>

namespace vorn_core {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Elements that never stay open; html, head and body only merge into the ones the parser made itself.
constexpr std::string_view kNeverOpen[] = { "area", "base", "basefont", "bgsound", "body", "br", "col", "embed",
    "frame", "head", "hr", "html", "image", "img", "input", "keygen", "link", "meta", "param", "source", "track",
    "wbr" };
// Elements the parser may reopen after they were closed by another element's end tag.
constexpr std::string_view kFormatting[] = { "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
    "strike", "strong", "tt", "u" };
// Elements whose end tags close everything above them, in any namespace.
constexpr std::string_view kSpecial[] = { "address", "annotation-xml", "applet", "area", "article", "aside", "base",
    "basefont", "bgsound", "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd", "desc",
    "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "foreignobject",
    "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html",
    "iframe", "img", "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "mi", "mn", "mo",
    "ms", "mtext", "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre",
    "script", "section", "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea",
    "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp" };
// Elements that an end tag of another element cannot close past. Wider than any one scope of the parser, so
// the estimate closes no element that the parser keeps open.
constexpr std::string_view kScopeBoundary[] = { "annotation-xml", "applet", "caption", "colgroup", "desc",
    "foreignobject", "html", "marquee", "mi", "mn", "mo", "ms", "mtext", "object", "select", "table", "td",
    "template", "th", "title" };
constexpr std::string_view kTableScopeBoundary[] = { "colgroup", "html", "select", "table", "template" };
constexpr std::string_view kTablePart[] = { "caption", "table", "tbody", "td", "tfoot", "th", "thead", "tr" };
// Start tags that close an element of their kind when it is the current one.
constexpr std::string_view kClosesItsKind[] = { "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "li", "option",
    "p", "td", "th", "tr" };
// Start tags that close an open p element.
constexpr std::string_view kClosesParagraph[] = { "address", "article", "aside", "blockquote", "center", "dd",
    "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2",
    "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "isindex", "li", "listing", "main", "menu", "nav", "ol", "p",
    "plaintext", "pre", "search", "section", "summary", "table", "ul", "xmp" };
// Start tags that end SVG and MathML content.
constexpr std::string_view kBreaksOutOfForeign[] = { "b", "big", "blockquote", "body", "br", "center", "code", "dd",
    "div", "dl", "dt", "em", "embed", "font", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li",
    "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub",
    "sup", "table", "tt", "u", "ul", "var" };
// Start tags that close the cells, rows and sections of an open table, or the table itself.
constexpr std::string_view kClearsTable[] = { "caption", "col", "colgroup", "table", "tbody", "td", "tfoot", "th",
    "thead", "tr" };
// Start tags that close an open select.
constexpr std::string_view kClosesSelect[] = { "caption", "input", "keygen", "select", "table", "tbody", "td",
    "textarea", "tfoot", "th", "thead", "tr" };
// Elements whose content the tokenizer reads as text up to their own end tag, outside SVG and MathML (and
// plaintext to the end). Read so everywhere: their content loses its '<', so that it holds no markup
// whichever way the parser reads it.
constexpr std::string_view kRawText[] = { "iframe", "noembed", "noframes", "noscript", "plaintext", "script",
    "style", "textarea", "title", "xmp" };

enum Kind : unsigned {
    kNeverOpens = 1 << 0,
    kReopens = 1 << 1,
    kClosesPast = 1 << 2,
    kStopsEndTags = 1 << 3,
    kStopsTableEndTags = 1 << 4,
    kTableEndTag = 1 << 5,
    kClosesItself = 1 << 6,
    kRawTextContent = 1 << 7,
    kForeignRoot = 1 << 8,
    kList = 1 << 9,
    kClosesParagraphs = 1 << 10,
    kBreaksOut = 1 << 11,
    kClearsTables = 1 << 12,
    kClosesSelects = 1 << 13,
};

// What each element name means to the estimate, looked up once per tag.
unsigned kinds_of(std::string_view name)
{
    static const auto table = [] {
        std::unordered_map<std::string_view, unsigned> kinds;
        auto mark = [&kinds](const auto& names, unsigned kind) {
            for (std::string_view name : names)
                kinds[name] |= kind;
        };
        mark(kNeverOpen, kNeverOpens);
        mark(kFormatting, kReopens);
        mark(kSpecial, kClosesPast);
        mark(kScopeBoundary, kStopsEndTags);
        mark(kTableScopeBoundary, kStopsTableEndTags);
        mark(kTablePart, kTableEndTag);
        mark(kClosesItsKind, kClosesItself);
        mark(kRawText, kRawTextContent);
        mark(std::initializer_list<std::string_view> { "svg", "math" }, kForeignRoot);
        mark(std::initializer_list<std::string_view> { "ol", "ul" }, kList);
        mark(kClosesParagraph, kClosesParagraphs);
        mark(kBreaksOutOfForeign, kBreaksOut);
        mark(kClearsTable, kClearsTables);
        mark(kClosesSelect, kClosesSelects);
        return kinds;
    }();
    auto found = table.find(name);
    return found == table.end() ? 0 : found->second;
}

bool is_letter(char c)
{
    char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'z';
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

bool is_heading(std::string_view name)
{
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool same_kind(std::string_view open, std::string_view name)
{
    if (is_heading(open) && is_heading(name))
        return true;
    if ((open == "dd" || open == "dt") && (name == "dd" || name == "dt"))
        return true;
    if ((open == "td" || open == "th") && (name == "td" || name == "th"))
        return true;
    return open == name;
}

struct Element {
    std::string name;
    unsigned kinds;
    // The element and the table parts the parser opens around it on its own.
    std::size_t weight;
    // A name the parser does not know: its end tag closes the nearest element of any such name.
    bool unknown;
    // False once the parser may have closed the element on its own.
    bool certain = true;
};

struct EndTag {
    std::string_view name;
    unsigned kinds;
};

// Whether an end tag stops at the open element below it instead of closing it.
bool stops_at(const EndTag& tag, const Element& open)
{
    if (tag.kinds & kTableEndTag)
        return open.kinds & kStopsTableEndTags;
    if (!(tag.kinds & kClosesPast))
        return open.kinds & kClosesPast;
    if (open.kinds & kStopsEndTags)
        return true;
    return (tag.name == "li" && (open.kinds & kList))
        || (tag.name == "p" && std::string_view { open.name } == "button");
}

using Names = std::span<const std::string_view>;

constexpr std::string_view kHeadings[] = { "h1", "h2", "h3", "h4", "h5", "h6" };
// What the parser closes before ruby text.
constexpr std::string_view kImpliedEnds[] = { "dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc" };
constexpr std::string_view kParagraph[] = { "p" };
constexpr std::string_view kForeignRoots[] = { "svg", "math" };
constexpr std::string_view kTable[] = { "table" };
constexpr std::string_view kSelect[] = { "select" };
constexpr std::string_view kColumnGroup[] = { "colgroup" };
constexpr std::string_view kDefinitions[] = { "dd", "dt" };
constexpr std::string_view kOptions[] = { "option", "optgroup" };
// Elements below which the parser does not look for formatting elements to close or open again.
constexpr std::string_view kMarkers[] = { "applet", "caption", "marquee", "object", "td", "template", "th" };

// An estimate from above of the parser's open elements, plus the formatting elements it may reopen.
//
// Every element the parser holds open stands for one recorded here, in the same order. Where the parser may
// close elements on its own (a div start tag closes an open p), the recorded ones it may have closed become
// uncertain: an end tag then closes everything above its element only when an element of that name is
// certainly open, and otherwise removes that one alone, which is right whichever way the parser went.
class OpenElements {
public:
    explicit OpenElements(std::size_t limit)
        : m_limit(limit)
    {
    }

    // Records a start tag; false when the element would pass the limit, and the tag is to be dropped. A
    // dropped tag changes nothing here, as the parser never sees it.
    bool open(std::string name, unsigned kinds)
    {
        // The parser opens a column group around a column outside one.
        if (name == "col" && (m_stack.empty() || m_stack.back().name != "colgroup")) {
            name = "colgroup";
            kinds = kinds_of(name);
        }
        // Inside SVG and MathML, only a tag that ends with "/>" closes at once.
        if ((kinds & kNeverOpens) && !is_open("svg") && !is_open("math")) {
            mark_closed_by(name, kinds);
            return true;
        }
        bool closes_current = !m_stack.empty() && (kinds & kClosesItself) && same_kind(m_stack.back().name, name);
        std::size_t below = m_stack.size() - (closes_current ? 1 : 0);
        std::size_t weight = 1 + implied_parents(name, below);
        std::size_t open = m_open - (closes_current ? m_stack.back().weight : 0);
        if (open + weight + m_formatting.size() > m_limit)
            return false;
        mark_closed_by(name, kinds);
        if (closes_current)
            pop();
        if (kinds & kReopens)
            m_formatting.push_back(name);
        bool unknown = is_unknown(name);
        m_unknown += unknown ? 1 : 0;
        // The parser ignores table parts outside a table, forms inside a form it still points to, and a
        // frameset or a select in places where they cannot go.
        bool certain = !(kinds & kTableEndTag) && name != "colgroup" && name != "form" && name != "frameset"
            && !(name == "select" && is_open(name));
        if (name == "table")
            certain = true;
        ++m_count[name];
        m_stack.push_back({ std::move(name), kinds, weight, unknown, certain });
        ++m_changes;
        m_open += weight;
        return true;
    }

    void close(const EndTag& tag)
    {
        // The parser forgets a formatting element at its end tag, unless the element was opened again
        // below a cell, caption or the like that hides it from the end tag.
        bool forgotten = (tag.kinds & kReopens)
            && std::none_of(std::begin(kMarkers), std::end(kMarkers), [this](auto name) { return is_open(name); });
        if (forgotten)
            forget_formatting(tag.name);
        // SVG and MathML elements close by name alone, others of unknown names by being unknown.
        bool foreign = is_open("svg") || is_open("math");
        bool unknown = is_unknown(tag.name);
        bool any_unknown = unknown && !foreign;
        if (unknown && foreign)
            mark_from_matching([](const Element& element) { return element.unknown; });
        if (any_unknown ? m_unknown == 0 : !is_open(tag.name))
            return;
        auto closes = [&](const Element& element) {
            return any_unknown ? element.unknown : std::string_view { element.name } == tag.name;
        };
        std::size_t found = npos;
        bool certain = false;
        for (std::size_t index = m_stack.size(); index-- > 0;) {
            if (closes(m_stack[index])) {
                found = found == npos ? index : found;
                certain = m_stack[index].certain;
                if (certain)
                    break;
            } else if (stops_at(tag, m_stack[index])) {
                break;
            }
        }
        if (found == npos) {
            // The parser's scopes are narrower than the estimate's: it may close what the estimate keeps.
            // Marking again what nothing changed since would find the same, as stray end tags in a row do.
            std::string key = any_unknown ? std::string() : std::string(tag.name);
            auto& marked = m_marked_at.try_emplace(std::move(key), npos).first->second;
            if (marked != m_changes)
                mark_from_matching(closes);
            marked = m_changes;
            return;
        }
        // A form end tag takes the form off the parser's stack, but it stays around the elements above it.
        if (tag.name == "form") {
            --m_count[m_stack[found].name];
            m_stack[found].name.clear();
            ++m_changes;
            return;
        }
        if (!certain) {
            for (std::size_t index = found + 1; index < m_stack.size(); ++index)
                uncertain(m_stack[index]);
            remove(found);
            return;
        }
        while (m_stack.size() > found)
            pop();
        if (tag.kinds & kReopens) {
            if (!forgotten)
                forget_formatting(tag.name);
            mark_from_matching(closes);
        }
    }

    void forget_formatting(std::string_view name)
    {
        auto last = std::find(m_formatting.rbegin(), m_formatting.rend(), name);
        if (last != m_formatting.rend())
            m_formatting.erase(std::next(last).base());
    }

    // How many formatting elements the parser may open again on its own.
    std::size_t reopenable() const { return m_formatting.size(); }

    // How deep the parser's stack of open elements may be, and the formatting elements it may reopen.
    std::size_t depth() const { return m_open + m_formatting.size(); }

    bool is_open(std::string_view name) const
    {
        auto found = m_count.find(std::string(name));
        return found != m_count.end() && found->second > 0;
    }

    void lower_limit(std::size_t limit) { m_limit = std::min(m_limit, limit); }

private:
    // The elements the parser may close on its own at a start tag.
    void mark_closed_by(std::string_view name, unsigned kinds)
    {
        if (kinds & kClosesParagraphs)
            mark_from(kParagraph);
        if (kinds & kBreaksOut)
            mark_from(kForeignRoots);
        if (kinds & kClearsTables)
            mark_from(kTable);
        if (kinds & kClosesSelects)
            mark_from(kSelect);
        if (name != "col" && name != "template")
            mark_from(kColumnGroup);
        if (name == "dd" || name == "dt")
            mark_from(kDefinitions);
        if (name == "li" || name == "button" || name == "a" || name == "nobr")
            mark_from(Names { &name, 1 });
        if (is_heading(name))
            mark_from(kHeadings);
        if (name == "option" || name == "optgroup" || name == "hr")
            mark_from(kOptions);
        if (name == "rb" || name == "rp" || name == "rt" || name == "rtc")
            mark_from(kImpliedEnds);
        if (name == "frameset")
            for (auto& element : m_stack)
                uncertain(element);
    }

    // Makes uncertain every element from the one of these names that the parser may close, up.
    void mark_from(Names names)
    {
        if (std::any_of(names.begin(), names.end(), [this](std::string_view name) { return is_open(name); }))
            mark_from_matching([names](const Element& element) {
                return std::find(names.begin(), names.end(), element.name) != names.end();
            });
    }

    // The same for the elements that match: from the highest one certainly open, or else the lowest one.
    template <typename Matches>
    void mark_from_matching(const Matches& matches)
    {
        std::size_t from = m_stack.size();
        for (std::size_t index = m_stack.size(); index-- > 0;) {
            if (!matches(m_stack[index]))
                continue;
            from = index;
            if (m_stack[index].certain)
                break;
        }
        for (std::size_t index = from; index < m_stack.size(); ++index)
            uncertain(m_stack[index]);
    }

    static bool is_unknown(std::string_view name)
    {
        return !name.empty() && gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
    }

    // A cell outside a row and a row outside a table section get them from the parser, and an isindex
    // becomes a form around a label around its input.
    std::size_t implied_parents(std::string_view name, std::size_t below) const
    {
        if (name == "isindex")
            return 1;
        std::string_view parent;
        if (below > 0 && m_stack[below - 1].certain)
            parent = m_stack[below - 1].name;
        bool in_section = parent == "tbody" || parent == "thead" || parent == "tfoot";
        if (name == "td" || name == "th")
            return parent == "tr" ? 0 : in_section ? 1 : 2;
        if (name == "tr")
            return in_section ? 0 : 1;
        return 0;
    }

    void uncertain(Element& element)
    {
        m_changes += element.certain ? 1 : 0;
        element.certain = false;
    }

    void remove(std::size_t index)
    {
        ++m_changes;
        --m_count[m_stack[index].name];
        m_unknown -= m_stack[index].unknown ? 1 : 0;
        m_open -= m_stack[index].weight;
        m_stack.erase(m_stack.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void pop() { remove(m_stack.size() - 1); }

    std::size_t m_limit;
    std::size_t m_open = 0;
    std::vector<Element> m_stack;
    std::unordered_map<std::string, std::size_t> m_count;
    std::size_t m_unknown = 0;
    // Counts every change to the elements, and when each end tag that closed nothing last marked them.
    std::size_t m_changes = 0;
    std::unordered_map<std::string, std::size_t> m_marked_at;
    std::vector<std::string> m_formatting;
};

struct TagEnd {
    // Just past the '>' that ends the tag, or the text's size when the tag runs to its end.
    std::size_t end;
    bool closed;
    std::size_t attributes;
    // Where the first attribute past the allowed count begins, npos when there is none.
    std::size_t cut;
};

// The end of a tag whose name ends at `at`; attribute values in quotes may hold '>'.
TagEnd tag_end(std::string_view html, std::size_t at, std::size_t allowed_attributes)
{
    std::size_t attributes = 0;
    std::size_t cut = npos;
    while (at < html.size()) {
        if (html[at] == '>')
            return { at + 1, true, attributes, cut };
        if (is_html_space(html[at]) || html[at] == '/') {
            ++at;
            continue;
        }
        // An attribute name, whose first character may be '='.
        if (attributes++ == allowed_attributes)
            cut = at;
        ++at;
        while (at < html.size() && !is_html_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=')
            ++at;
        while (at < html.size() && is_html_space(html[at]))
            ++at;
        if (at >= html.size() || html[at] != '=')
            continue;
        ++at;
        while (at < html.size() && is_html_space(html[at]))
            ++at;
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
            std::size_t close = html.find(html[at], at + 1);
            if (close == npos)
                return { html.size(), false, attributes, cut };
            at = close + 1;
            continue;
        }
        while (at < html.size() && !is_html_space(html[at]) && html[at] != '>')
            ++at;
    }
    return { html.size(), false, attributes, cut };
}

// Where the text of a raw-text element ends: at its end tag "</name" followed by a blank, '/' or '>'.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name)
{
    while ((at = html.find("</", at)) != npos) {
        std::size_t after = at + 2 + name.size();
        if (after >= html.size())
            return html.size();
        bool same = true;
        for (std::size_t index = 0; same && index < name.size(); ++index)
            same = lower_ascii(html[at + 2 + index]) == name[index];
        if (same && (is_html_space(html[after]) || html[after] == '/' || html[after] == '>'))
            return at;
        at += 2;
    }
    return html.size();
}

// Where a comment whose "<!--" ends before `at` ends, as the tokenizer reads it.
std::size_t comment_end(std::string_view html, std::size_t at)
{
    if (html.substr(at, 1) == ">")
        return at + 1;
    if (html.substr(at, 2) == "->")
        return at + 2;
    std::size_t dashes = html.find("-->", at);
    std::size_t bang = html.find("--!>", at);
    if (dashes == npos && bang == npos)
        return html.size();
    return dashes < bang ? dashes + 3 : bang + 4;
}

} // namespace

std::string bounded_html(std::string_view html, std::size_t nesting_limit)
{
    std::string out;
    out.reserve(html.size());
    OpenElements open(nesting_limit);
    std::size_t html_attributes = kMaxHtmlAttributes;
    std::size_t body_attributes = kMaxHtmlAttributes;
    std::size_t copied = 0;
    // Leaves out the tag that begins at `from`, or all of it past `keep` (closed like the original).
    auto drop = [&](std::size_t from, const TagEnd& tag, std::size_t keep = npos) {
        while (keep != npos && (is_html_space(html[keep - 1]) || html[keep - 1] == '/'))
            --keep;
        out.append(html.substr(copied, (keep == npos ? from : keep) - copied));
        // A '<' of text would make a tag of what follows the dropped one; as a reference it stays text.
        if (keep == npos && !out.empty() && out.back() == '<')
            out.replace(out.size() - 1, 1, "&lt;");
        // A tag cut off by the end of the text is never seen by the parser.
        if (keep != npos && tag.closed)
            out += html[tag.end - 2] == '/' ? "/>" : ">";
        copied = tag.end;
    };
    // The parser's nodes, counted from above: each tag, comment and run of text between them, and the
    // formatting elements the parser may reopen before a start tag or text. The page ends where they
    // pass the budget.
    const std::size_t node_budget = kMaxHtmlNodes + html.size() / kHtmlBytesPerExtraNode;
    std::size_t nodes = 0;
    std::size_t markup_end = 0;
    auto within_budget = [&](std::size_t markup_start, std::size_t markup_nodes) {
        if (markup_start > markup_end)
            nodes += 1 + open.reopenable();
        markup_end = std::max(markup_end, markup_start);
        nodes += markup_nodes;
        return nodes <= node_budget;
    };
    // The depth of each tag the parser sees, summed; past the allowance the page stays near the root.
    const std::size_t depth_allowance = kHtmlDepthAllowance * nesting_limit;
    const std::size_t shallow_limit = std::max<std::size_t>(1, nesting_limit / 4);
    std::size_t depth_spent = 0;
    bool shallow = false;
    auto spend_depth = [&](std::size_t position) {
        depth_spent += open.depth();
        if (!shallow && depth_spent > depth_allowance + kHtmlDepthPerByte * position) {
            shallow = true;
            open.lower_limit(shallow_limit);
        }
    };
    // Past the allowance, a line break or the edge of a block that goes leaves a newline, so that the words
    // on either side stay apart; one blank is enough.
    auto drop_deep = [&](std::size_t from, const TagEnd& tag, bool separates) {
        drop(from, tag);
        if (separates && !out.empty() && !is_html_space(out.back()))
            out += '\n';
    };
    std::size_t at = 0;
    while ((at = html.find('<', at)) != npos && at + 1 < html.size()) {
        std::size_t next = at + 1;
        bool end_tag = html[next] == '/';
        std::size_t name_start = end_tag ? next + 1 : next;
        bool markup = (name_start < html.size() && is_letter(html[name_start])) || end_tag || html[next] == '!'
            || html[next] == '?';
        // A start tag may reopen the formatting elements before its own; an end tag builds nothing but
        // the empty p or br the parser makes of a stray </p> or </br>, or a formatting element's copy.
        if (markup && !within_budget(at, end_tag ? 0 : 1 + open.reopenable())) {
            out.append(html.substr(copied, at - copied));
            return out;
        }
        if (name_start < html.size() && is_letter(html[name_start])) {
            std::size_t name_end = name_start;
            while (name_end < html.size() && !is_html_space(html[name_end]) && html[name_end] != '/'
                && html[name_end] != '>')
                ++name_end;
            std::string name(html.substr(name_start, name_end - name_start));
            std::transform(name.begin(), name.end(), name.begin(), [](char c) { return lower_ascii(c); });
            std::size_t* shared = nullptr;
            if (!end_tag && (name == "html" || name == "body"))
                shared = name == "html" ? &html_attributes : &body_attributes;
            TagEnd tag = tag_end(html, name_end, shared ? *shared : kMaxHtmlAttributes);
            if (shared)
                *shared -= std::min(*shared, tag.attributes);
            unsigned kinds = kinds_of(name);
            bool raw_text = kinds & kRawTextContent;
            std::size_t end = tag.end;
            if (end_tag && (name == "p" || name == "br" || (kinds & kReopens)) && !within_budget(at, 1)) {
                out.append(html.substr(copied, at - copied));
                return out;
            }
            bool separates = name == "br" || (kinds & (kClosesParagraphs | kClearsTables));
            // Elements that never stay open cost the parser the depth they sit at too; none holds text.
            bool deep_void = shallow && open.depth() >= shallow_limit && !open.is_open("svg") && !open.is_open("math")
                && (end_tag ? name == "br" : (kinds & kNeverOpens) != 0);
            if (deep_void || (end_tag && shallow && name == "p" && !open.is_open(name))) {
                drop_deep(at, tag, separates);
            } else if (end_tag) {
                spend_depth(at);
                open.close({ name, kinds });
                if (tag.cut != npos)
                    drop(at, tag, tag.cut);
            } else if (!open.open(name, kinds)) {
                drop_deep(at, tag, shallow && separates);
            } else {
                spend_depth(at);
                if (tag.cut != npos)
                    drop(at, tag, tag.cut);
                if (raw_text) {
                    std::size_t text_end = name == "plaintext" ? html.size() : raw_text_end(html, end, name);
                    out.append(html.substr(copied, end - copied));
                    for (char character : html.substr(end, text_end - end))
                        character == '<' ? out.append("&lt;") : out.append(1, character);
                    copied = text_end;
                    end = text_end;
                }
            }
            at = markup_end = end;
            continue;
        }
        // A CDATA section only outside HTML content; made a bogus comment, it reads the same in any.
        if (html.substr(next, 8) == "![CDATA[") {
            out.append(html.substr(copied, next + 1 - copied));
            out += '-';
            copied = next + 1;
        }
        if (html.substr(next, 3) == "!--") {
            at = markup_end = comment_end(html, next + 3);
            continue;
        }
        // Declarations, processing instructions, bogus comments and broken end tags end at the first '>'.
        if (markup) {
            std::size_t close = html.find('>', next);
            at = markup_end = close == npos ? html.size() : close + 1;
            continue;
        }
        at = next;
    }
    out.append(html.substr(copied));
    return out;
}

} // namespace vorn_core
