/*
 * Parses and writes the store file's JSON. A hand-written Reader walks the text byte by byte and
 * accepts only one object whose members are strings; serialize_secrets builds the text back
 * through the json library. Reader keeps one cursor, m_index, into a borrowed view: skip_space
 * peeks at the next non-blank byte without consuming it, and each branch consumes a byte only
 * after checking it. Failures carry a position taken from the cursor: peek_error counts the byte
 * just peeked, error_here counts only bytes already consumed. read_string_body decodes every
 * string, both for keys and values in read and when invalid_type_of_value quotes a misplaced
 * string.
 */
#include "keys/secrets_json.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "util/json.hpp"

namespace vorn_lib::keys {
namespace {

// A strict reader for the one shape the store accepts, with messages that say what went wrong
// where, in the form the store's error texts show.
class Reader {
public:
    // The view is borrowed, so the text must outlive read(); parse_secrets keeps it alive for the
    // whole call.
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Returns the whole map or the first failure, never a partly filled map. The order is '{',
    // then rounds of key, colon, value and separator until '}', then nothing but white space.
    vorn::Result<SecretMap> read()
    {
        SecretMap secrets;
        auto first = skip_space();
        if (!first)
            return peek_error("EOF while parsing a value");
        if (*first != '{')
            return invalid_type_of_value("a map");
        ++m_index;
        auto next = skip_space();
        if (!next)
            return peek_error("EOF while parsing an object");
        // For "{}" the loop is skipped, and the '}' stays unconsumed for the shared step after the
        // loop.
        if (*next != '}') {
            for (;;) {
                auto c = skip_space();
                if (!c)
                    return peek_error("EOF while parsing an object");
                // On the first round the byte here is never '}', so a '}' can only follow a ',' as
                // in {"a":"b",}.
                if (*c != '"')
                    return peek_error(*c == '}' ? "trailing comma" : "key must be a string");
                ++m_index;
                std::string key;
                if (auto failure = read_string_body(key))
                    return vorn::make_error(*failure);
                auto colon = skip_space();
                if (!colon)
                    return peek_error("EOF while parsing an object");
                if (*colon != ':')
                    return peek_error("expected `:`");
                ++m_index;
                auto value_start = skip_space();
                if (!value_start)
                    return peek_error("EOF while parsing a value");
                if (*value_start != '"')
                    return invalid_type_of_value("a string");
                ++m_index;
                std::string value;
                if (auto failure = read_string_body(value))
                    return vorn::make_error(*failure);
                // Assignment overwrites, so {"a":"1","a":"2"} keeps "2".
                secrets[std::move(key)] = std::move(value);
                auto after = skip_space();
                if (!after)
                    return peek_error("EOF while parsing an object");
                if (*after == ',') {
                    ++m_index;
                    continue;
                }
                if (*after == '}')
                    break;
                return peek_error("expected `,` or `}`");
            }
        }
        // Consumes the closing brace, reached either from the empty-object check or from the
        // break.
        ++m_index;
        if (skip_space())
            return peek_error("trailing characters");
        return secrets;
    }

private:
    // Stops on the first byte that is not space, tab, CR or LF and leaves it unconsumed; nullopt
    // when the text ends.
    std::optional<char> skip_space()
    {
        while (m_index < m_text.size()) {
            char c = m_text[m_index];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                return c;
            ++m_index;
        }
        return std::nullopt;
    }

    // Line and column of the first `consumed` bytes: the column counts the bytes since the last line feed.
    std::string position(size_t consumed) const
    {
        size_t line = 1, column = 0;
        for (size_t i = 0; i < consumed && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return fmt::format("at line {} column {}", line, column);
    }

    vorn::Error error_here(std::string_view what) const
    {
        return vorn::make_error(fmt::format("{} {}", what, position(m_index)));
    }

    // Counts the peeked byte so the column points at it; the clamp keeps the count within the text
    // at its end.
    vorn::Error peek_error(std::string_view what) const
    {
        return vorn::make_error(fmt::format("{} {}", what, position(std::min(m_index + 1, m_text.size()))));
    }

    // A value of the wrong kind where `expected` was wanted; scalars are read to show what they were.
    vorn::Error invalid_type_of_value(std::string_view expected)
    {
        // Callers come here only after skip_space found a byte, so m_index is in range. Arrays and
        // objects are named without being read; scalars are consumed so the position falls just
        // after them.
        char c = m_text[m_index];
        std::string unexpected;
        if (c == '[') {
            unexpected = "sequence";
        } else if (c == '{') {
            unexpected = "map";
        } else if (c == '"') {
            ++m_index;
            std::string text;
            if (auto failure = read_string_body(text))
                return vorn::make_error(*failure);
            unexpected = fmt::format("string {}", vorn::dump_json(vorn::json(text)));
        } else if (c == 'n' && m_text.substr(m_index, 4) == "null") {
            m_index += 4;
            unexpected = "null";
        } else if (c == 't' && m_text.substr(m_index, 4) == "true") {
            m_index += 4;
            unexpected = "boolean `true`";
        } else if (c == 'f' && m_text.substr(m_index, 5) == "false") {
            m_index += 5;
            unexpected = "boolean `false`";
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = m_index;
            // Takes the longest run of number-like bytes and lets the json library judge it:
            // "1.5e3" is a floating point value, while "--1" is discarded as an invalid number.
            while (end < m_text.size() && std::string_view("+-0123456789.eE").find(m_text[end]) != std::string_view::npos)
                ++end;
            auto token = m_text.substr(m_index, end - m_index);
            auto number = vorn::json::parse(token, nullptr, false);
            if (number.is_discarded())
                return peek_error("invalid number");
            m_index = end;
            // Unsigned is tried first, which leaves the int64_t branch for negative integers such
            // as -3.
            if (number.is_number_unsigned())
                unexpected = fmt::format("integer `{}`", number.get<uint64_t>());
            else if (number.is_number_integer())
                unexpected = fmt::format("integer `{}`", number.get<int64_t>());
            else
                unexpected = fmt::format("floating point `{}`", number.dump());
        } else {
            return peek_error("expected value");
        }
        return error_here(fmt::format("invalid type: {}, expected {}", unexpected, expected));
    }

    // Reads exactly four hex digits into value, e.g. "00e9" gives 0xE9; returns the failure text,
    // or nullopt on success.
    std::optional<std::string> read_hex4(uint32_t& value)
    {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            if (m_index >= m_text.size())
                return peek_error("EOF while parsing a string").value();
            int digit = vorn::hex_digit_value(m_text[m_index++]);
            if (digit < 0)
                return error_here("invalid escape").value();
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return std::nullopt;
    }

    // Encodes one code point as UTF-8, e.g. 0xE9 becomes C3 A9; read_string_body passes no
    // surrogate and nothing above 0x10FFFF, so four bytes are enough.
    static void append_utf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Reads a string after its opening quotation mark; the failure text, if any.
    std::optional<std::string> read_string_body(std::string& out)
    {
        for (;;) {
            if (m_index >= m_text.size())
                return peek_error("EOF while parsing a string").value();
            // Bytes other than the quote, the backslash and control bytes are copied unchanged, so
            // UTF-8 in the text passes straight through.
            char c = m_text[m_index++];
            if (c == '"')
                return std::nullopt;
            // The position is taken after the bad byte is consumed.
            if (static_cast<unsigned char>(c) < 0x20)
                return error_here("control character (\\u0000-\\u001F) found while parsing a string").value();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_index >= m_text.size())
                return peek_error("EOF while parsing a string").value();
            char escape = m_text[m_index++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t unit;
                if (auto failure = read_hex4(unit))
                    return failure;
                // A low half with no high half before it is refused.
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return error_here("lone leading surrogate in hex escape").value();
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_text.substr(m_index, 2) != "\\u")
                        return error_here("unexpected end of hex escape").value();
                    m_index += 2;
                    uint32_t low;
                    if (auto failure = read_hex4(low))
                        return failure;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return error_here("lone leading surrogate in hex escape").value();
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                break;
            }
            default:
                return error_here("invalid escape").value();
            }
        }
    }

    // m_index is both the count of bytes consumed and the index of the next byte to read.
    std::string_view m_text;
    size_t m_index = 0;
};

} // namespace

// Uses a fresh Reader on each call, so separate parses share no state.
vorn::Result<SecretMap> parse_secrets(std::string_view text)
{
    return Reader(text).read();
}

std::string serialize_secrets(const SecretMap& secrets)
{
    // Starting from an explicit object means an empty map is written as "{}".
    vorn::json object = vorn::json::object();
    for (const auto& [ref, value] : secrets)
        object[ref] = value;
    return vorn::dump_json(object);
}

} // namespace vorn_lib::keys
