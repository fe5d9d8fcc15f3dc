#pragma once

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_dict {

// One row of ECDICT's CSV (columns word, phonetic, definition, translation, pos, collins, oxford, tag,
// bnc, frq, exchange, ...). Glosses carry the two characters "\n" (or "\r\n", "\r") where a line ends
// and "\t" for a tab; they are turned into real line breaks and spaces here.
struct EcdictRecord {
    std::string word;
    std::string phonetic;
    std::string definition;
    std::string translation;
    std::string pos;
    int collins = 0;
    int oxford = 0;
    std::string tag;
    long long bnc = 0;
    long long frq = 0;
    std::string exchange;
};

// Reads RFC 4180 CSV records one at a time (quoted fields may hold commas, quotes and line breaks).
class CsvReader {
public:
    explicit CsvReader(std::istream& input)
        : m_input(input)
    {
    }

    // The next record's fields, or nothing at the end of the input.
    std::optional<std::vector<std::string>> next();

private:
    std::istream& m_input;
};

// The record of a data row; nothing for a row without a word.
std::optional<EcdictRecord> to_record(const std::vector<std::string>& fields);

// The escapes "\n", "\r\n" and "\r" become a line break, "\t" a space and "\\" one backslash; raw
// carriage returns, blanks around lines and empty lines go.
std::string unescape_lines(const std::string& text);

// The exchange field "p:went/d:gone/0:go/1:p" as (kind, form) pairs.
std::vector<std::pair<std::string, std::string>> parse_exchange(const std::string& exchange);

} // namespace vorn_dict
