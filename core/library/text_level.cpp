#include "library/text_level.hpp"

#include <algorithm>
#include <map>

#include "dictionary/dictionary.hpp"

namespace vorn_core {

namespace {

// The level is estimated from at most this many words, evenly spaced through the text: ranking every
// distinct word of a long text of rare words held the database queue for half a minute.
constexpr std::size_t k_level_sample = 50000;
// A word outside the most frequent 2,000 weighs one, outside 5,000 two.
constexpr long long k_basic_words = 2000;
constexpr long long k_common_words = 5000;
// Sentences longer than this count as this long.
constexpr double k_longest_sentence = 60;

// Upper bounds of the score for A1 to C1; above the last, C2. The score is the mean weight of the
// words plus the mean sentence length in words over 70. Set from graded texts (tests/core/levels: a
// textbook dialogue scores 0.05, a children's story 0.29, local news 0.35, a licence 0.80, a research
// abstract 1.05), each between two bounds.
const std::pair<double, const char*> k_steps[] = {
    { 0.15, "A1" }, { 0.32, "A2" }, { 0.45, "B1" }, { 0.70, "B2" }, { 1.0, "C1" }
};

bool upper(char character)
{
    return character >= 'A' && character <= 'Z';
}

// Calls on_word with each word of the text; it may take the word.
template <typename OnWord>
void for_each_word(const std::string& text, OnWord&& on_word)
{
    TextWord current;
    bool boundary = true;
    bool lower_after_first = false;
    bool upper_after_first = false;
    auto flush = [&]() {
        if (current.lower.empty())
            return;
        while (!current.lower.empty() && current.lower.back() == '\'')
            current.lower.pop_back();
        current.title = current.title && lower_after_first && !upper_after_first;
        current.sentence_start = boundary;
        boundary = false;
        if (!current.lower.empty())
            on_word(current);
        current = TextWord {};
        lower_after_first = upper_after_first = false;
    };
    for (char character : text) {
        bool letter = std::isalpha(static_cast<unsigned char>(character)) != 0;
        if (letter || (character == '\'' && !current.lower.empty())) {
            if (current.lower.empty())
                current.title = upper(character);
            else if (letter)
                (upper(character) ? upper_after_first : lower_after_first) = true;
            current.lower += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
            continue;
        }
        flush();
        if (character == '.' || character == '!' || character == '?' || character == ':' || character == '\n')
            boundary = true;
    }
    flush();
}

// A contraction's words: "don't" → do, not; "I'm" → i, am; "friend's" → friend; "cannot" → can, not.
void split_contraction(const std::string& word, std::vector<std::string>& parts)
{
    parts.clear();
    if (word == "cannot" || word == "can't") {
        parts = { "can", "not" };
        return;
    }
    if (word == "won't" || word == "shan't") {
        parts = { word == "won't" ? "will" : "shall", "not" };
        return;
    }
    static const std::pair<const char*, const char*> endings[] = {
        { "n't", "not" }, { "'m", "am" }, { "'re", "are" }, { "'ve", "have" }, { "'ll", "will" }, { "'d", "would" },
        { "'s", nullptr },
    };
    for (const auto& [ending, meaning] : endings) {
        std::size_t length = std::char_traits<char>::length(ending);
        if (word.size() > length && word.compare(word.size() - length, length, ending) == 0) {
            parts.push_back(word.substr(0, word.size() - length));
            if (word == "let's")
                parts.push_back("us");
            else if (meaning)
                parts.push_back(meaning);
            return;
        }
    }
    parts.push_back(word);
}

// The frequency rank of a word as a reader meets it: inflected forms count as their base form, and a
// word with an apostrophe left ("o'clock") as its first part when it has no row of its own.
CoreResult<std::optional<long long>> reading_rank(Dictionary& dictionary, const std::string& word)
{
    auto rank = CORE_TRY(dictionary.rank(word));
    std::size_t apostrophe = word.find('\'');
    if (rank || apostrophe == std::string::npos || apostrophe == 0)
        return rank;
    return dictionary.rank(word.substr(0, apostrophe));
}

} // namespace

TextWords text_words(const std::string& text)
{
    TextWords words;
    for_each_word(text, [&](const TextWord&) { ++words.count; });
    const std::size_t step = std::max<std::size_t>(1, (words.count + k_level_sample - 1) / k_level_sample);
    words.sample.reserve(std::min(words.count, k_level_sample));
    std::size_t index = 0;
    for_each_word(text, [&](TextWord& word) {
        if (index++ % step == 0)
            words.sample.push_back(std::move(word));
    });
    return words;
}

CoreResult<std::string> estimate_level(Dictionary* dictionary, const std::vector<TextWord>& words)
{
    if (words.empty())
        return std::string("A1");
    if (!dictionary) {
        double letters = 0;
        for (const auto& word : words)
            letters += static_cast<double>(word.lower.size());
        double average = letters / static_cast<double>(words.size());
        static const std::vector<std::pair<double, const char*>> steps {
            { 3.9, "A1" }, { 4.2, "A2" }, { 4.6, "B1" }, { 5.0, "B2" }, { 5.4, "C1" }
        };
        for (const auto& [limit, level] : steps)
            if (average < limit)
                return std::string(level);
        return std::string("C2");
    }

    // A word is a name when it is written with a capital wherever it stands, and once at least inside a
    // sentence or beside another such word.
    struct Seen {
        std::size_t count = 0;
        bool always_title = true;
        bool named = false;
    };
    std::map<std::string, Seen> seen;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const TextWord& word = words[index];
        Seen& entry = seen[word.lower];
        ++entry.count;
        entry.always_title = entry.always_title && word.title;
        bool beside = (index > 0 && words[index - 1].title) || (index + 1 < words.size() && words[index + 1].title);
        entry.named = entry.named || (word.title && (!word.sentence_start || beside));
    }
    std::size_t counted = 0;
    std::size_t weight = 0;
    std::vector<std::string> parts;
    std::map<std::string, std::size_t> weights;
    for (const auto& [word, entry] : seen) {
        if (entry.always_title && entry.named && word != "i" && word.rfind("i'", 0) != 0)
            continue;
        split_contraction(word, parts);
        for (const auto& part : parts) {
            auto known = weights.find(part);
            if (known == weights.end()) {
                auto rank = CORE_TRY(reading_rank(*dictionary, part));
                std::size_t heavy = !rank ? 2 : (*rank > k_basic_words) + (*rank > k_common_words);
                known = weights.emplace(part, heavy).first;
            }
            counted += entry.count;
            weight += known->second * entry.count;
        }
    }
    if (counted == 0)
        return std::string("A1");
    auto sentences = std::count_if(words.begin(), words.end(), [](const TextWord& word) { return word.sentence_start; });
    double sentence = std::min(k_longest_sentence, static_cast<double>(words.size()) / static_cast<double>(std::max<std::ptrdiff_t>(1, sentences)));
    double score = static_cast<double>(weight) / static_cast<double>(counted) + sentence / 70.0;
    for (const auto& [limit, level] : k_steps)
        if (score < limit)
            return std::string(level);
    return std::string("C2");
}

} // namespace vorn_core

