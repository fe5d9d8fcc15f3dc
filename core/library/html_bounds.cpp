#include "library/html_bounds.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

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
// Elements whose content the tokenizer reads as text up to their own end tag, outside SVG and MathML.
constexpr std::string_view kRawText[] = { "script", "style", "textarea", "title", "xmp" };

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
        return kinds;
    }();
    auto found = table.find(name);
    return found == table.end() ? 0 : found->second;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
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
    return (tag.name == "li" && (open.kinds & kList)) || (tag.name == "p" && open.name == "button");
}

// An estimate from above of the parser's open elements, plus the formatting elements it may reopen.
class OpenElements {
public:
    explicit OpenElements(std::size_t limit)
        : m_limit(limit)
    {
    }

    // Records a start tag; false when the element would pass the limit, and the tag is to be dropped.
    bool open(std::string name, unsigned kinds)
    {
        if (kinds & kNeverOpens)
            return true;
        if (!m_stack.empty() && (kinds & kClosesItself) && same_kind(m_stack.back().name, name))
            pop();
        std::size_t weight = 1 + implied_parents(name);
        if (m_open + weight + m_formatting.size() > m_limit)
            return false;
        if (kinds & kForeignRoot)
            ++m_foreign;
        if (kinds & kReopens)
            m_formatting.push_back(name);
        m_stack.push_back({ std::move(name), kinds, weight });
        m_open += weight;
        return true;
    }

    void close(const EndTag& tag)
    {
        if (tag.kinds & kReopens) {
            auto last = std::find(m_formatting.rbegin(), m_formatting.rend(), tag.name);
            if (last != m_formatting.rend())
                m_formatting.erase(std::next(last).base());
        }
        for (std::size_t index = m_stack.size(); index-- > 0;) {
            if (m_stack[index].name == tag.name) {
                while (m_stack.size() > index)
                    pop();
                return;
            }
            if (stops_at(tag, m_stack[index]))
                return;
        }
    }

    bool in_foreign_content() const { return m_foreign > 0; }

private:
    // A cell outside a row and a row outside a table section get them from the parser.
    std::size_t implied_parents(std::string_view name) const
    {
        std::string_view parent = m_stack.empty() ? std::string_view {} : std::string_view { m_stack.back().name };
        bool in_section = parent == "tbody" || parent == "thead" || parent == "tfoot";
        if (name == "td" || name == "th")
            return parent == "tr" ? 0 : in_section ? 1 : 2;
        if (name == "tr")
            return in_section ? 0 : 1;
        return 0;
    }

    void pop()
    {
        if (m_stack.back().kinds & kForeignRoot)
            --m_foreign;
        m_open -= m_stack.back().weight;
        m_stack.pop_back();
    }

    std::size_t m_limit;
    std::size_t m_open = 0;
    std::vector<Element> m_stack;
    std::vector<std::string> m_formatting;
    std::size_t m_foreign = 0;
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
        if (is_space(html[at]) || html[at] == '/') {
            ++at;
            continue;
        }
        // An attribute name, whose first character may be '='.
        if (attributes++ == allowed_attributes)
            cut = at;
        ++at;
        while (at < html.size() && !is_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=')
            ++at;
        while (at < html.size() && is_space(html[at]))
            ++at;
        if (at >= html.size() || html[at] != '=')
            continue;
        ++at;
        while (at < html.size() && is_space(html[at]))
            ++at;
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
            std::size_t close = html.find(html[at], at + 1);
            if (close == npos)
                return { html.size(), false, attributes, cut };
            at = close + 1;
            continue;
        }
        while (at < html.size() && !is_space(html[at]) && html[at] != '>')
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
        if (same && (is_space(html[after]) || html[after] == '/' || html[after] == '>'))
            return at;
        at += 2;
    }
    return html.size();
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
        while (keep != npos && (is_space(html[keep - 1]) || html[keep - 1] == '/'))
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
    std::size_t at = 0;
    while ((at = html.find('<', at)) != npos && at + 1 < html.size()) {
        std::size_t next = at + 1;
        bool end_tag = html[next] == '/';
        std::size_t name_start = end_tag ? next + 1 : next;
        if (name_start < html.size() && is_letter(html[name_start])) {
            std::size_t name_end = name_start;
            while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '/'
                && html[name_end] != '>')
                ++name_end;
            std::string name(html.substr(name_start, name_end - name_start));
            std::transform(name.begin(), name.end(), name.begin(), lower_ascii);
            std::size_t* shared = nullptr;
            if (!end_tag && (name == "html" || name == "body"))
                shared = name == "html" ? &html_attributes : &body_attributes;
            TagEnd tag = tag_end(html, name_end, shared ? *shared : kMaxHtmlAttributes);
            if (shared)
                *shared -= std::min(*shared, tag.attributes);
            unsigned kinds = kinds_of(name);
            bool raw_text = (kinds & kRawTextContent) && !open.in_foreign_content();
            std::size_t end = tag.end;
            if (end_tag) {
                open.close({ name, kinds });
                if (tag.cut != npos)
                    drop(at, tag, tag.cut);
            } else if (!open.open(name, kinds)) {
                drop(at, tag);
            } else {
                if (tag.cut != npos)
                    drop(at, tag, tag.cut);
                if (raw_text)
                    end = raw_text_end(html, end, name);
            }
            at = end;
            continue;
        }
        // Comments, declarations, processing instructions and broken end tags: the tokenizer ends none of
        // them before their first '>'. Reading them as ending there can only show more tags, never fewer.
        if (end_tag || html[next] == '!' || html[next] == '?') {
            std::size_t close = html.find('>', next);
            at = close == npos ? html.size() : close + 1;
            continue;
        }
        at = next;
    }
    out.append(html.substr(copied));
    return out;
}

} // namespace vorn_core
