#include "dictionary/dictionary.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string_view>

#include "dictionary/entry_text.hpp"
#include "kernel/schema.hpp"

namespace vorn_core {

namespace {

// Chinese prefixes ranked at look-up time read at most this many index rows.
constexpr std::size_t k_scan_limit = 256;
// Misspelling keys are kept for words of up to 24 letters, so longer texts cannot be two edits away.
constexpr std::size_t k_longest_misspelling = 26;
// Candidates read for one misspelling at most; the keys of a real word find far fewer.
constexpr std::size_t k_spelling_candidates = 4000;
// Texts of this many letters or more may be three edits from the word meant.
constexpr std::size_t k_third_edit_length = 8;
// The most frequent words: a text that begins one is taken as typed.
constexpr long long k_common_rank = 5000;
// How much more common than every word a text begins a word one edit away must be to be meant instead.
constexpr long long k_far_more_common = 100;

// Decodes the next code point of a UTF-8 text; invalid bytes count as one character each.
char32_t next_code_point(std::string_view text, std::size_t& index)
{
    unsigned char lead = static_cast<unsigned char>(text[index]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    ++index;
    for (int count = 0; count < extra && index < text.size(); ++count, ++index)
        point = (point << 6) | (static_cast<unsigned char>(text[index]) & 0x3F);
    return point;
}

// Optimal string alignment distance (a swap of two neighbours is one edit), stopping early above
// `bound`. `rows` are three buffers kept by the caller.
std::size_t edit_distance(const std::vector<char32_t>& left, const std::vector<char32_t>& right, std::size_t bound,
    std::vector<std::size_t> (&rows)[3])
{
    std::size_t columns = right.size() + 1;
    if ((left.size() > right.size() ? left.size() - right.size() : right.size() - left.size()) > bound)
        return bound + 1;
    for (auto& row : rows)
        row.assign(columns, 0);
    std::vector<std::size_t>* previous2 = &rows[0];
    std::vector<std::size_t>* previous = &rows[1];
    std::vector<std::size_t>* current = &rows[2];
    for (std::size_t column = 0; column < columns; ++column)
        (*previous)[column] = column;
    for (std::size_t row = 1; row <= left.size(); ++row) {
        (*current)[0] = row;
        std::size_t best = row;
        for (std::size_t column = 1; column < columns; ++column) {
            std::size_t cost = left[row - 1] == right[column - 1] ? 0 : 1;
            std::size_t value = std::min({ (*previous)[column] + 1, (*current)[column - 1] + 1, (*previous)[column - 1] + cost });
            if (row > 1 && column > 1 && left[row - 1] == right[column - 2] && left[row - 2] == right[column - 1])
                value = std::min(value, (*previous2)[column - 2] + 1);
            (*current)[column] = value;
            best = std::min(best, value);
        }
        if (best > bound)
            return bound + 1;
        std::swap(previous2, previous);
        std::swap(previous, current);
    }
    return (*previous)[columns - 1];
}

void code_points_into(std::string_view text, std::vector<char32_t>& points)
{
    points.clear();
    for (std::size_t index = 0; index < text.size();)
        points.push_back(next_code_point(text, index));
}

// Keys next to each other on a QWERTY keyboard: the usual slip of a finger.
bool neighbour_keys(char32_t left, char32_t right)
{
    static const char* const rows[] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    auto place = [](char32_t key, int& row, int& column) {
        for (row = 0; row < 3; ++row)
            for (column = 0; rows[row][column] != 0; ++column)
                if (static_cast<char32_t>(rows[row][column]) == key)
                    return true;
        return false;
    };
    int left_row, left_column, right_row, right_column;
    if (!place(left, left_row, left_column) || !place(right, right_row, right_column))
        return false;
    return std::abs(left_row - right_row) <= 1 && std::abs(left_column - right_column) <= 1;
}

bool vowel(char32_t letter)
{
    return letter == 'a' || letter == 'e' || letter == 'i' || letter == 'o' || letter == 'u' || letter == 'y';
}

// Orders spellings at the same distance, the way people misspell: the first letter is rarely wrong, a
// vowel is easily taken for another, a finger slips to a neighbouring key, a letter is doubled or not;
// then the more common word first. Below one edit in all, so the distance still decides first.
double spelling_cost(const std::vector<char32_t>& typed, const std::vector<char32_t>& word, long long rank)
{
    double cost = std::log10(static_cast<double>(std::max(1LL, rank))) / 5.0;
    // A word no learner looks for is meant less often than a learner's word one edit further.
    if (rank >= k_other_spelling_rank)
        cost += 1.0;
    if (typed.empty() || word.empty() || typed.front() != word.front())
        cost += 0.4;
    if (typed.size() == word.size()) {
        for (std::size_t index = 0; index < typed.size(); ++index) {
            if (typed[index] == word[index])
                continue;
            bool swapped = index + 1 < typed.size() && typed[index] == word[index + 1] && typed[index + 1] == word[index];
            if (!swapped && !(vowel(typed[index]) && vowel(word[index])) && !neighbour_keys(typed[index], word[index]))
                cost += 0.1;
            if (swapped)
                ++index;
        }
    } else {
        // A letter doubled or left single.
        const auto& longer = typed.size() > word.size() ? typed : word;
        bool doubled = false;
        for (std::size_t index = 1; index < longer.size() && !doubled; ++index)
            doubled = longer[index] == longer[index - 1];
        if (!doubled)
            cost += 0.1;
    }
    return cost;
}

std::string prefix_end(const std::string& prefix)
{
    return prefix + "\xF4\x8F\xBF\xBF";
}

json entry_json(const json& row)
{
    json inflections = json::array();
    if (row["inflections"].is_string()) {
        json parsed = json::parse(row["inflections"].get<std::string>(), nullptr, false);
        if (parsed.is_array())
            inflections = parsed;
    }
    json exam = json::array();
    if (row["tag"].is_string()) {
        std::string tags = row["tag"].get<std::string>();
        std::size_t start = 0;
        while (start < tags.size()) {
            std::size_t end = tags.find(' ', start);
            if (end == std::string::npos)
                end = tags.size();
            if (end > start)
                exam.push_back(tags.substr(start, end - start));
            start = end + 1;
        }
    }
    auto text = [&](const char* name) { return row[name].is_string() ? row[name] : json(""); };
    auto number = [&](const char* name) { return row[name].is_number() ? row[name] : json(0); };
    json entry = { { "word", row["word"] }, { "phonetic", clean_phonetic(text("phonetic").get<std::string>()) },
        { "translation", clean_gloss(text("translation").get<std::string>()) },
        { "definition", text("definition") }, { "pos", text("pos") }, { "collins", number("collins") },
        { "oxford", number("oxford").get<long long>() != 0 }, { "exam", exam }, { "bnc", number("bnc") },
        { "frq", number("frq") }, { "inflections", inflections },
        { "base", row["base"].is_string() && !row["base"].get<std::string>().empty() ? row["base"] : json(nullptr) } };
    return entry;
}

// A suggestion {word, gloss} from a row with those columns.
json suggestion(const json& row)
{
    return { { "word", row["word"] }, { "gloss", row["gloss"].is_string() ? json(clean_gloss(row["gloss"])) : json("") } };
}

const char* k_entry_columns
    = "id, word, lower, phonetic, definition, translation, pos, collins, oxford, tag, bnc, frq, inflections, base";

} // namespace

std::size_t spelling_depth(std::size_t length)
{
    return length <= 3 ? 1 : 2;
}

std::set<std::string> deletion_keys(const std::string& word, std::size_t depth)
{
    std::set<std::string> keys { word };
    std::vector<std::string> layer { word };
    for (std::size_t round = 0; round < depth; ++round) {
        std::vector<std::string> next;
        for (const auto& text : layer) {
            for (std::size_t index = 0; index < text.size(); ++index) {
                std::string shorter = text.substr(0, index) + text.substr(index + 1);
                if (!shorter.empty() && keys.insert(shorter).second)
                    next.push_back(std::move(shorter));
            }
        }
        layer = std::move(next);
    }
    return keys;
}

bool has_chinese(const std::string& text)
{
    for (std::size_t index = 0; index < text.size();) {
        char32_t point = next_code_point(text, index);
        if ((point >= 0x3400 && point <= 0x9FFF) || (point >= 0xF900 && point <= 0xFAFF))
            return true;
    }
    return false;
}

std::string lower_ascii(std::string text)
{
    for (char& character : text)
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    return text;
}

std::string normalized_text(const std::string& text)
{
    std::string result;
    bool space = false;
    for (char character : text) {
        if (character == ' ' || character == '\t' || character == '\n' || character == '\r') {
            space = !result.empty();
            continue;
        }
        if (space)
            result += ' ';
        space = false;
        result += character;
    }
    return result;
}

CoreResult<std::unique_ptr<Dictionary>> Dictionary::open(const std::string& path)
{
    auto database = CORE_TRY(Database::open(path, Database::Mode::Immutable));
    // Mapped pages save a copy per read; the file is read-only and its hot part small.
    CORE_TRY_VOID(database->exec("PRAGMA mmap_size = 268435456"));
    auto count = database->scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('entries', 'lemmas', 'zh', 'prefix_top', 'spelling', 'spelled')");
    if (!count)
        return tl::unexpected(count.error());
    // A dictionary built before its spelling keys said how many letters they drop must be built again.
    auto depth = database->scalar("SELECT count(*) FROM pragma_table_info('spelling') WHERE name = 'depth'");
    if (!depth)
        return tl::unexpected(depth.error());
    if (*count != 6 || *depth != 1)
        return internal_error("不是 Vorn 的词典文件");
    return std::unique_ptr<Dictionary>(new Dictionary(std::move(database)));
}

CoreResult<json> Dictionary::suggest(const std::string& query, std::size_t limit)
{
    std::string text = normalized_text(query);
    if (text.empty())
        return json { { "available", true }, { "mode", "prefix" }, { "items", json::array() } };
    if (has_chinese(text))
        return suggest_chinese(text, limit);
    std::string lower = lower_ascii(text);
    PrefixList prefix = CORE_TRY(suggest_prefix(text, lower, limit));
    auto answer = [](const char* mode, json items) {
        return json { { "available", true }, { "mode", mode }, { "items", std::move(items) } };
    };
    auto typed = [&]() -> CoreResult<json> {
        return answer("prefix", CORE_TRY(with_close_words(std::move(prefix), lower, limit)));
    };
    if (prefix.exact_learner)
        return typed();
    // Not a word a learner looks for: a misspelling, unless the list offers such words. While typing, the
    // text begins a common word ("fr": "from", "free") and no search is made.
    bool only_rare = prefix.best_learner == k_no_rank;
    bool rare_exact = prefix.exact && prefix.best_learner > k_common_rank;
    if (!only_rare && !rare_exact)
        return typed();
    // A rare headword reads as a misspelling when a word a hundred times as common as it, and as any word
    // it begins, lies one edit away ("teh": "the", not "Tehran"). Neither that word nor the text may merely
    // extend the other, as it does at each keystroke ("afterg"), unless the last letter is doubled
    // ("untill"). Only those common words are looked at first: the search most keystrokes stop at.
    long long common = std::min(prefix.best_learner, prefix.exact_rank) / k_far_more_common;
    auto extends = [&](const std::string& word) {
        bool doubled = lower.size() >= 2 && lower[lower.size() - 1] == lower[lower.size() - 2];
        return word.rfind(lower, 0) == 0 || (lower.rfind(word, 0) == 0 && !doubled);
    };
    bool misspelt = false;
    if (prefix.exact && common > 1) {
        const auto& close = *CORE_TRY(close_words(lower, 1, 1, common));
        misspelt = !close.empty() && !extends(close.front().lower);
    }
    if (!misspelt && !only_rare)
        return typed();
    std::size_t wanted = std::min<std::size_t>(limit, 6);
    json close = CORE_TRY(glossed(*CORE_TRY(close_words(lower, wanted)), wanted));
    if (!misspelt)
        return close.empty() && !prefix.items.empty() ? answer("prefix", std::move(prefix.items)) : answer("similar", std::move(close));
    // The headword itself stays in the list, after the word meant: Enter opens that word.
    json items = json::array();
    std::set<std::string> seen;
    auto add = [&](const json& item) {
        if (items.size() < limit && seen.insert(lower_ascii(item["word"].get<std::string>())).second)
            items.push_back(item);
    };
    if (!close.empty())
        add(close.front());
    add(prefix.exact_item);
    for (const auto& item : close)
        add(item);
    for (const auto& item : prefix.items)
        add(item);
    return answer("prefix", std::move(items));
}

CoreResult<Dictionary::PrefixList> Dictionary::suggest_prefix(
    const std::string& text, const std::string& lower, std::size_t limit)
{
    PrefixList list;
    json& items = list.items;
    std::set<std::string> seen;
    // The exact word and its lemmas lead the list as learners' words do.
    bool heading = true;
    auto add = [&](const json& row) {
        if (items.size() >= limit)
            return;
        std::string key = lower_ascii(row["word"].get<std::string>());
        if (!seen.insert(key).second)
            return;
        bool learner = row["learner"].get<long long>() != 0;
        if (learner)
            list.best_learner = std::min(list.best_learner, row["rank"].get<long long>());
        if ((learner || heading) && list.learners == items.size())
            ++list.learners;
        items.push_back(suggestion(row));
    };

    // The exact word (its own spelling before other cases), then its lemmas, when it is a word a learner
    // looks for, written as typed or in lower case ("dr" does not put "Dr" first); a rarer one takes its
    // place by rank among the rest. A form without a row of its own still lists its
    // lemma first. One statement for both: this runs at every keystroke.
    auto heads = CORE_TRY(m_database->query(
        "SELECT * FROM (SELECT word, gloss, learner, rank, 0 AS lemma, (word = ?2) AS own FROM entries WHERE lower = ?1 "
        "ORDER BY own DESC, rank LIMIT 4) UNION ALL "
        "SELECT * FROM (SELECT e.word, e.gloss, e.learner, e.rank, 1, 0 FROM lemmas l JOIN entries e ON e.lower = l.lemma "
        "WHERE l.form = ?1 ORDER BY e.rank LIMIT 4) ORDER BY lemma, own DESC, rank",
        { lower, text }));
    for (const auto& row : heads) {
        if (row["lemma"].get<long long>() != 0)
            break;
        if (!list.exact)
            list.exact_item = suggestion(row);
        list.exact = true;
        list.exact_rank = std::min(list.exact_rank, row["rank"].get<long long>());
        std::string word = row["word"].get<std::string>();
        if (row["learner"].get<long long>() != 0 && (word == text || word == lower))
            list.exact_learner = true;
    }
    if (list.exact_learner || !list.exact) {
        for (const auto& row : heads)
            if (list.exact_learner || row["lemma"].get<long long>() != 0)
                add(row);
    }
    heading = false;
    if (!list.exact) {
        if (auto phrase = CORE_TRY(phrase_lemma(lower))) {
            auto row = CORE_TRY(m_database->query_one(
                "SELECT word, gloss, learner, rank FROM entries WHERE lower = ? ORDER BY rank LIMIT 1", { *phrase }));
            if (row)
                add(*row);
        }
    }
    if (items.size() >= limit)
        return list;

    // Prefixes with many words carry a precomputed best list; the rest are few enough to rank here, in
    // one pass over the index on (lower, rank) that keeps each spelling's best row. Only the words
    // already listed can come again, so `limit` more rows are enough.
    long long wanted = static_cast<long long>(limit + 1);
    auto rows = CORE_TRY(m_database->query(
        "SELECT e.word, e.gloss, e.learner, e.rank FROM (SELECT j.key, j.value FROM prefix_top p, json_each(p.ids) j "
        "WHERE p.prefix = ? LIMIT ?) t JOIN entries e ON e.id = t.value ORDER BY t.key",
        { lower, wanted }));
    if (rows.empty()) {
        rows = CORE_TRY(m_database->query(
            "SELECT e.word, e.gloss, e.learner, e.rank FROM (SELECT id, best FROM (SELECT id, min(rank) AS best FROM entries "
            "WHERE lower >= ? AND lower < ? GROUP BY lower LIMIT " + std::to_string(k_crowded_prefix) + ") "
            "ORDER BY best, id LIMIT ?) b JOIN entries e ON e.id = b.id ORDER BY b.best, b.id",
            { lower, prefix_end(lower), wanted }));
    }
    for (const auto& row : rows)
        add(row);
    return list;
}

CoreResult<json> Dictionary::with_close_words(PrefixList prefix, const std::string& lower, std::size_t limit)
{
    if (prefix.learners >= limit)
        return std::move(prefix.items);
    // One edit only: two reach too many words a short prefix does not mean.
    std::size_t wanted = std::min<std::size_t>(limit - prefix.learners, 6);
    // A word the text begins keeps its place by rank.
    const auto& near = *CORE_TRY(close_words(lower, wanted, 1, k_other_spelling_rank));
    std::vector<Close> others;
    std::copy_if(near.begin(), near.end(), std::back_inserter(others),
        [&](const Close& word) { return word.lower.rfind(lower, 0) != 0; });
    json close = CORE_TRY(glossed(others, wanted));
    if (close.empty())
        return std::move(prefix.items);
    json items = json::array();
    std::set<std::string> seen;
    auto add = [&](json& item) {
        if (items.size() < limit && seen.insert(lower_ascii(item["word"].get<std::string>())).second)
            items.push_back(std::move(item));
    };
    auto& listed = prefix.items;
    for (std::size_t index = 0; index < prefix.learners; ++index)
        add(listed[index]);
    for (auto& item : close)
        add(item);
    for (std::size_t index = prefix.learners; index < listed.size(); ++index)
        add(listed[index]);
    return items;
}

CoreResult<json> Dictionary::suggest_chinese(const std::string& query, std::size_t limit)
{
    json items = json::array();
    std::set<std::string> seen;
    auto add_rows = [&](const std::vector<json>& rows) {
        for (const auto& row : rows) {
            if (items.size() >= limit)
                return;
            if (!seen.insert(lower_ascii(row["word"].get<std::string>())).second)
                continue;
            items.push_back(suggestion(row));
        }
    };
    auto exact = CORE_TRY(m_database->query(
        "SELECT e.word, e.gloss FROM zh JOIN entries e ON e.id = zh.entry_id WHERE zh.term = ? ORDER BY zh.rank LIMIT ?",
        { query, static_cast<long long>(limit * 2) }));
    add_rows(exact);
    if (items.size() < limit) {
        auto rows = CORE_TRY(m_database->query(
            "SELECT e.word, e.gloss, zh.rank FROM zh JOIN entries e ON e.id = zh.entry_id "
            "WHERE zh.term > ? AND zh.term < ? LIMIT " + std::to_string(k_scan_limit),
            { query, prefix_end(query) }));
        std::stable_sort(rows.begin(), rows.end(), [](const json& left, const json& right) {
            return left["rank"].get<long long>() < right["rank"].get<long long>();
        });
        add_rows(rows);
    }
    return json { { "available", true }, { "mode", "zh" }, { "items", items } };
}

CoreResult<std::optional<json>> Dictionary::entry(const std::string& word)
{
    std::string text = normalized_text(word);
    if (text.empty())
        return std::optional<json>();
    auto row = CORE_TRY(m_database->query_one(std::string("SELECT ") + k_entry_columns
            + " FROM entries WHERE lower = ? ORDER BY (word = ?) DESC, rank LIMIT 1",
        { lower_ascii(text), text }));
    if (!row)
        return std::optional<json>();
    return std::optional<json>(entry_json(*row));
}

CoreResult<std::optional<std::string>> Dictionary::lemma_of(const std::string& word)
{
    std::string lower = lower_ascii(normalized_text(word));
    auto base = CORE_TRY(m_database->scalar(
        "SELECT base FROM entries WHERE lower = ? AND base IS NOT NULL AND base <> '' ORDER BY rank LIMIT 1", { lower }));
    if (base.is_string())
        return std::optional<std::string>(lower_ascii(base.get<std::string>()));
    auto own = CORE_TRY(m_database->scalar("SELECT 1 FROM entries WHERE lower = ? LIMIT 1", { lower }));
    if (!own.is_null())
        return std::optional<std::string>();
    auto lemma = CORE_TRY(m_database->scalar(
        "SELECT l.lemma FROM lemmas l LEFT JOIN entries e ON e.lower = l.lemma WHERE l.form = ? "
        "ORDER BY coalesce(e.rank, 9000000000) LIMIT 1",
        { lower }));
    if (lemma.is_string())
        return std::optional<std::string>(lemma.get<std::string>());
    return phrase_lemma(lower);
}

CoreResult<std::optional<std::string>> Dictionary::phrase_lemma(const std::string& lower)
{
    std::size_t space = lower.find(' ');
    if (space == std::string::npos || space == 0)
        return std::optional<std::string>();
    auto phrase = CORE_TRY(m_database->scalar(
        "SELECT e.lower FROM lemmas l JOIN entries e ON e.lower = l.lemma || ?2 WHERE l.form = ?1 "
        "ORDER BY e.rank LIMIT 1",
        { lower.substr(0, space), lower.substr(space) }));
    if (phrase.is_string() && phrase.get<std::string>() != lower)
        return std::optional<std::string>(phrase.get<std::string>());
    return std::optional<std::string>();
}

CoreResult<const std::vector<Dictionary::Close>*> Dictionary::close_words(
    const std::string& lower, std::size_t limit, std::size_t most, long long rank_below)
{
    m_close.clear();
    code_points_into(lower, m_target);
    if (m_target.empty() || lower.size() > k_longest_misspelling)
        return &m_close;
    // A long word with nothing within two edits is looked for a third time, one more letter dropped from
    // the text only: it still finds the words it has three letters more than.
    std::size_t depth = std::min(spelling_depth(m_target.size()), most);
    for (std::size_t bound = depth;; ++bound) {
        // Known spellings share a key with every misspelling within `bound` edits of them.
        json keys = json::array();
        for (const auto& key : deletion_keys(lower, bound))
            keys.push_back(key);
        // A spelling shares several keys with the text; it is weighed once. No ORDER BY: SQLite would read
        // every match to sort them before the limit. A spelling one edit away shares a key with the text
        // that drops at most one of its letters, so such a search reads no key dropping two.
        m_seen.clear();
        CORE_TRY_VOID(m_database->each_row(
            "SELECT w.id, w.lower, w.rank, w.entry_id, w.word FROM spelling s JOIN spelled w ON w.id = s.spelled_id "
            "WHERE s.key IN (SELECT value FROM json_each(?)) AND s.depth <= ? AND w.rank < ? LIMIT "
                + std::to_string(k_spelling_candidates),
            { keys.dump(-1, ' ', false, json::error_handler_t::replace),
                static_cast<long long>(std::min<std::size_t>(bound, 2)), rank_below },
            [&](sqlite3_stmt* statement) {
                const char* candidate = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
                if (candidate == nullptr || candidate == lower || !m_seen.insert(sqlite3_column_int64(statement, 0)).second)
                    return;
                code_points_into(candidate, m_candidate);
                std::size_t distance = edit_distance(m_target, m_candidate, bound, m_rows);
                if (distance > bound)
                    return;
                long long rank = sqlite3_column_int64(statement, 2);
                double cost = static_cast<double>(distance) + spelling_cost(m_target, m_candidate, rank);
                m_close.push_back({ distance, cost, rank, sqlite3_column_int64(statement, 3),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 4)), candidate });
            }));
        if (!m_close.empty() || bound >= most || bound > depth || m_target.size() < k_third_edit_length)
            break;
    }
    std::sort(m_close.begin(), m_close.end(), [](const Close& left, const Close& right) {
        return left.cost != right.cost ? left.cost < right.cost : left.lower < right.lower;
    });
    if (m_close.size() > limit)
        m_close.resize(limit);
    return &m_close;
}

CoreResult<json> Dictionary::glossed(const std::vector<Close>& close, std::size_t limit)
{
    json items = json::array();
    for (const auto& word : close) {
        if (items.size() >= limit)
            break;
        auto gloss = CORE_TRY(m_database->scalar("SELECT gloss FROM entries WHERE id = ?", { word.entry_id }));
        items.push_back({ { "word", word.word }, { "gloss", gloss.is_string() ? json(clean_gloss(gloss)) : json("") } });
    }
    return items;
}

CoreResult<json> Dictionary::similar(const std::string& word, std::size_t limit)
{
    const auto& close = *CORE_TRY(close_words(lower_ascii(normalized_text(word)), limit));
    return glossed(close, limit);
}

CoreResult<json> Dictionary::corrections(const std::string& word, std::size_t limit)
{
    std::string lower = lower_ascii(normalized_text(word));
    auto learner = CORE_TRY(m_database->scalar("SELECT max(learner) FROM entries WHERE lower = ?", { lower }));
    if (learner.is_number() && learner.get<long long>() != 0)
        return json::array();
    const auto& close = *CORE_TRY(close_words(lower, limit));
    if (close.empty() || close.front().distance != 1 || close.front().lower.rfind(lower, 0) == 0)
        return json::array();
    return glossed(close, limit);
}

CoreResult<std::optional<json>> Dictionary::extras(const std::string& word)
{
    auto data = CORE_TRY(m_database->scalar("SELECT data FROM extras WHERE word = ?", { lower_ascii(word) }));
    if (!data.is_string())
        return std::optional<json>();
    json parsed = json::parse(data.get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::optional<json>();
    return std::optional<json>(parsed);
}

CoreResult<std::optional<long long>> Dictionary::rank(const std::string& lower_word)
{
    // An inflected form has a row of its own without a frequency; it is as common as its base form.
    auto best = CORE_TRY(m_database->scalar(
        "SELECT min(r) FROM (SELECT rank AS r FROM entries WHERE lower = ?1 "
        "UNION ALL SELECT b.rank FROM entries e JOIN entries b ON b.lower = lower(e.base) "
        "WHERE e.lower = ?1 AND e.base IS NOT NULL "
        "UNION ALL SELECT b.rank FROM lemmas l JOIN entries b ON b.lower = l.lemma WHERE l.form = ?1)",
        { lower_word }));
    if (best.is_number())
        return std::optional<long long>(best.get<long long>());
    return std::optional<long long>();
}

CoreResult<json> Dictionary::raw_prefix(const std::string& prefix, std::size_t limit)
{
    auto rows = CORE_TRY(m_database->query("SELECT word, gloss FROM entries WHERE lower >= ? AND lower < ? LIMIT ?",
        { prefix, prefix_end(prefix), static_cast<long long>(limit) }));
    return json(rows);
}

} // namespace vorn_core
