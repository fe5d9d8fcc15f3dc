/*
 * Loads a JSON array of CC-CEDICT entries and takes from their English senses the short words or
 * phrases they name. read_cedict checks the file size, reads the file whole and parses it with the
 * bounded parser. It keeps only objects with string traditional, simplified and pinyin fields and
 * an english array. named_english splits each sense at semicolons and passes each gloss to
 * named_by, which refuses glosses with a restricted note, other characters or more than three
 * words.
 */
#include "cedict_json.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "util/bounded_json.hpp"

namespace vorn_dict {

namespace {

// The data is about 17 MiB; a file this large is no CC-CEDICT.
constexpr std::uintmax_t k_largest_file = 256u << 20;
// Longer glosses explain rather than name a word.
constexpr std::size_t k_most_words = 3;

// Notes that mark a use other than the one a learner means by the Chinese word.
const std::set<std::string, std::less<>> k_restricted { "literary", "old", "archaic", "arch.", "obsolete", "dialect",
    "Cantonese", "Tw", "HK", "slang", "Internet slang", "coll.", "colloquial", "euph.", "derog.", "vulgar", "fig.",
    "name", "surname", "brand" };

// Only ASCII letters, space, hyphen and apostrophe; any other character outside parentheses, such
// as a digit, colon or Chinese character, makes named_by refuse the gloss.
bool word_character(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') || character == ' '
        || character == '-' || character == '\'';
}

// The word or short phrase one gloss names, or nothing.
std::optional<std::string> named_by(std::string_view gloss)
{
    while (!gloss.empty() && gloss.front() == ' ')
        gloss.remove_prefix(1);
    // After leading spaces are dropped, a gloss that opens with a note names nothing, whatever the
    // note says, as in "(literary) to eat".
    if (gloss.empty() || gloss.front() == '(')
        return std::nullopt;
    std::string plain;
    std::string note;
    // note gathers the text inside the outermost parentheses, nested text included, and is looked
    // up in k_restricted when that pair closes. Only an exact match refuses the gloss, so
    // "(literary)" does and "(literary usage)" does not; other notes are just dropped.
    int depth = 0;
    for (char character : gloss) {
        if (character == '(') {
            if (depth++ == 0)
                note.clear();
        } else if (character == ')') {
            if (depth > 0 && --depth == 0 && k_restricted.count(note) != 0)
                return std::nullopt;
        } else if (depth > 0) {
            note += character;
        } else if (!word_character(character)) {
            return std::nullopt;
        } else {
            plain += character;
        }
    }
    // Splitting at spaces skips empty pieces, so spaces left around a removed note vanish: "hello
    // (when answering)" gives the one word "hello".
    std::vector<std::string> words;
    for (std::size_t start = 0; start < plain.size();) {
        std::size_t end = std::min(plain.find(' ', start), plain.size());
        if (end > start)
            words.push_back(plain.substr(start, end - start));
        start = end + 1;
    }
    // A leading "to" is dropped only when more words follow: "to eat" gives "eat", while "to"
    // alone stays.
    if (words.size() > 1 && words.front() == "to")
        words.erase(words.begin());
    if (words.empty() || words.size() > k_most_words)
        return std::nullopt;
    std::string named = words.front();
    for (std::size_t index = 1; index < words.size(); ++index)
        named += ' ' + words[index];
    return named;
}

const std::string* string_field(const vorn::json& item, const char* name)
{
    auto found = item.find(name);
    return found != item.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

} // namespace

vorn::Result<std::vector<CedictEntry>> read_cedict(const std::string& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return vorn::make_error("读不了 CC-CEDICT 数据：" + path);
    if (size > k_largest_file)
        return vorn::make_error("CC-CEDICT 数据大得不对：" + path);
    std::ifstream input(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // Reaching end of file sets failbit along with eofbit, so only a failure without eof counts as
    // a read error.
    if (!input && !input.eof())
        return vorn::make_error("读不了 CC-CEDICT 数据：" + path);
    auto parsed = vorn::parse_bounded_json(text);
    if (parsed.status != vorn::JsonParse::Parsed || !parsed.value.is_array())
        return vorn::make_error("CC-CEDICT 数据不是词条列表：" + path);
    std::vector<CedictEntry> entries;
    entries.reserve(parsed.value.size());
    for (const auto& item : parsed.value) {
        if (!item.is_object())
            continue;
        const std::string* traditional = string_field(item, "traditional");
        const std::string* simplified = string_field(item, "simplified");
        const std::string* pinyin = string_field(item, "pinyin");
        auto english = item.find("english");
        if (!traditional || !simplified || !pinyin || english == item.end() || !english->is_array())
            continue;
        CedictEntry entry { *traditional, *simplified, *pinyin, {} };
        for (const auto& sense : *english)
            if (sense.is_string())
                entry.english.push_back(sense.get<std::string>());
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> named_english(const CedictEntry& entry)
{
    std::vector<std::string> named;
    // Capitalised pinyin marks a proper name, so such an entry names nothing.
    if (!entry.pinyin.empty() && entry.pinyin.front() >= 'A' && entry.pinyin.front() <= 'Z')
        return named;
    for (const auto& sense : entry.english) {
        for (std::size_t start = 0; start < sense.size();) {
            std::size_t end = std::min(sense.find(';', start), sense.size());
            auto word = named_by(std::string_view(sense).substr(start, end - start));
            // A word named by several glosses is kept once, at its first position.
            if (word && std::find(named.begin(), named.end(), *word) == named.end())
                named.push_back(std::move(*word));
            start = end + 1;
        }
    }
    return named;
}

} // namespace vorn_dict
