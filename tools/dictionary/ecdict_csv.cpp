/*
 * Parses ECDICT's CSV. CsvReader::next pulls one record's raw fields from the stream per call.
 * to_record maps those fields by column position into an EcdictRecord, running the two gloss
 * columns through unescape_lines. parse_exchange splits the record's exchange field into kind/form
 * pairs. The reader keeps no state but the stream position, so records come out strictly in input
 * order.
 */
#include "ecdict_csv.hpp"

#include <cstdlib>

namespace vorn_dict {

std::optional<std::vector<std::string>> CsvReader::next()
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool any = false;
    char character;
    while (m_input.get(character)) {
        any = true;
        if (quoted) {
            if (character == '"') {
                // A doubled quote inside quotes is one literal quote. A single quote only ends
                // quoting while the field goes on, so "ab"c reads as abc.
                if (m_input.peek() == '"') {
                    m_input.get(character);
                    field += '"';
                } else {
                    quoted = false;
                }
            } else {
                field += character;
            }
            continue;
        }
        if (character == '"') {
            quoted = true;
        } else if (character == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (character == '\n') {
            if (!field.empty() && field.back() == '\r')
                field.pop_back();
            fields.push_back(std::move(field));
            return fields;
        } else {
            field += character;
        }
    }
    // Nothing is returned only when the stream had no characters left. A final row without a
    // trailing newline still comes back as a record.
    if (!any)
        return std::nullopt;
    fields.push_back(std::move(field));
    return fields;
}

std::string unescape_lines(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    // ECDICT writes line ends as "\n", "\r\n" or "\r" and tabs as "\t", each as two characters.
    for (std::size_t index = 0; index < text.size(); ++index) {
        char next = index + 1 < text.size() ? text[index + 1] : '\0';
        if (text[index] == '\\' && (next == 'n' || next == 'r')) {
            result += '\n';
            // For the four characters \r\n, the index skips three more so they become one break; a
            // bare \n or \r skips one.
            index += next == 'r' && text.compare(index + 2, 2, "\\n") == 0 ? 3 : 1;
        } else if (text[index] == '\\' && next == 't') {
            result += ' ';
            ++index;
        } else if (text[index] == '\\' && next == '\\') {
            result += '\\';
            ++index;
        } else if (text[index] == '\t') {
            result += ' ';
        } else if (text[index] != '\r') {
            result += text[index];
        }
    }
    // Trim each line.
    std::string trimmed;
    std::size_t start = 0;
    // The <= lets the text after the last break, or an empty string, be visited once; start then
    // passes size and the loop stops.
    while (start <= result.size()) {
        std::size_t end = result.find('\n', start);
        if (end == std::string::npos)
            end = result.size();
        std::string line = result.substr(start, end - start);
        std::size_t first = line.find_first_not_of(" \t");
        std::size_t last = line.find_last_not_of(" \t");
        if (first != std::string::npos) {
            if (!trimmed.empty())
                trimmed += '\n';
            trimmed += line.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    return trimmed;
}

std::optional<EcdictRecord> to_record(const std::vector<std::string>& fields)
{
    // A blank line reads as one empty field, so it yields no record here.
    if (fields.empty() || fields[0].empty())
        return std::nullopt;
    // Short rows read their missing columns as empty, and atoi or atoll turns those into 0.
    auto field = [&](std::size_t index) -> std::string { return index < fields.size() ? fields[index] : ""; };
    EcdictRecord record;
    record.word = field(0);
    record.phonetic = field(1);
    record.definition = unescape_lines(field(2));
    record.translation = unescape_lines(field(3));
    record.pos = field(4);
    record.collins = std::atoi(field(5).c_str());
    record.oxford = std::atoi(field(6).c_str());
    record.tag = field(7);
    record.bnc = std::atoll(field(8).c_str());
    record.frq = std::atoll(field(9).c_str());
    record.exchange = field(10);
    return record;
}

std::vector<std::pair<std::string, std::string>> parse_exchange(const std::string& exchange)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < exchange.size()) {
        std::size_t end = exchange.find('/', start);
        if (end == std::string::npos)
            end = exchange.size();
        std::string item = exchange.substr(start, end - start);
        std::size_t colon = item.find(':');
        // Items with no colon, an empty kind or an empty form are skipped, so "p:went//0:" gives
        // only (p, went).
        if (colon != std::string::npos && colon > 0 && colon + 1 < item.size())
            pairs.emplace_back(item.substr(0, colon), item.substr(colon + 1));
        start = end + 1;
    }
    return pairs;
}

} // namespace vorn_dict
