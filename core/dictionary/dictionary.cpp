#include "dictionary/dictionary.hpp"

#include <algorithm>
#include <set>

#include "kernel/schema.hpp"

namespace vorn_core {

namespace {

// Chinese prefixes ranked at look-up time read at most this many index rows.
constexpr std::size_t k_scan_limit = 256;
// Misspelling keys are kept for words of up to 24 letters, so longer texts cannot be two edits away.
constexpr std::size_t k_longest_misspelling = 26;
// Candidates read for one misspelling at most; the keys of a real word find far fewer.
constexpr std::size_t k_spelling_candidates = 4000;

// Decodes the next code point of a UTF-8 text; invalid bytes count as one character each.
char32_t next_code_point(const std::string& text, std::size_t& index)
{
    unsigned char lead = static_cast<unsigned char>(text[index]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    ++index;
    for (int count = 0; count < extra && index < text.size(); ++count, ++index)
        point = (point << 6) | (static_cast<unsigned char>(text[index]) & 0x3F);
    return point;
}

std::vector<char32_t> code_points(const std::string& text)
{
    std::vector<char32_t> points;
    for (std::size_t index = 0; index < text.size();)
        points.push_back(next_code_point(text, index));
    return points;
}

// Optimal string alignment distance, stopping early above `bound`.
std::size_t edit_distance(const std::vector<char32_t>& left, const std::vector<char32_t>& right, std::size_t bound)
{
    std::size_t rows = left.size() + 1;
    std::size_t columns = right.size() + 1;
    if ((left.size() > right.size() ? left.size() - right.size() : right.size() - left.size()) > bound)
        return bound + 1;
    std::vector<std::size_t> previous2(columns), previous(columns), current(columns);
    for (std::size_t column = 0; column < columns; ++column)
        previous[column] = column;
    for (std::size_t row = 1; row < rows; ++row) {
        current[0] = row;
        std::size_t best = current[0];
        for (std::size_t column = 1; column < columns; ++column) {
            std::size_t cost = left[row - 1] == right[column - 1] ? 0 : 1;
            current[column] = std::min({ previous[column] + 1, current[column - 1] + 1, previous[column - 1] + cost });
            if (row > 1 && column > 1 && left[row - 1] == right[column - 2] && left[row - 2] == right[column - 1])
                current[column] = std::min(current[column], previous2[column - 2] + 1);
            best = std::min(best, current[column]);
        }
        if (best > bound)
            return bound + 1;
        previous2.swap(previous);
        previous.swap(current);
    }
    return previous[columns - 1];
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
    json entry = { { "word", row["word"] }, { "phonetic", text("phonetic") }, { "translation", text("translation") },
        { "definition", text("definition") }, { "pos", text("pos") }, { "collins", number("collins") },
        { "oxford", number("oxford").get<long long>() != 0 }, { "exam", exam }, { "bnc", number("bnc") },
        { "frq", number("frq") }, { "inflections", inflections },
        { "base", row["base"].is_string() && !row["base"].get<std::string>().empty() ? row["base"] : json(nullptr) } };
    return entry;
}

const char* k_entry_columns
    = "id, word, lower, phonetic, definition, translation, pos, collins, oxford, tag, bnc, frq, inflections, base";

} // namespace

std::size_t spelling_depth(std::size_t length)
{
    return length <= 6 ? 1 : 2;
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
    auto count = database->scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('entries', 'lemmas', 'zh', 'prefix_top', 'spelling')");
    if (!count)
        return tl::unexpected(count.error());
    if (*count != 5)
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
    json items = CORE_TRY(suggest_prefix(lower, limit));
    if (!items.empty())
        return json { { "available", true }, { "mode", "prefix" }, { "items", items } };
    json close = CORE_TRY(similar(text, std::min<std::size_t>(limit, 6)));
    return json { { "available", true }, { "mode", "similar" }, { "items", close } };
}

CoreResult<json> Dictionary::suggest_prefix(const std::string& lower, std::size_t limit)
{
    json items = json::array();
    std::set<std::string> seen;
    auto add = [&](const json& row) {
        if (items.size() >= limit)
            return;
        std::string key = lower_ascii(row["word"].get<std::string>());
        if (!seen.insert(key).second)
            return;
        items.push_back({ { "word", row["word"] }, { "gloss", row["gloss"].is_string() ? row["gloss"] : json("") } });
    };

    // The exact word (its own spelling before other cases), then its lemmas.
    auto heads = CORE_TRY(m_database->query(
        "SELECT word, gloss FROM ("
        "SELECT * FROM (SELECT word, gloss, 0 AS part, (word = ?1) AS own, rank FROM entries WHERE lower = ?1 "
        "ORDER BY own DESC, rank LIMIT 4) UNION ALL "
        "SELECT * FROM (SELECT e.word, e.gloss, 1, 0, e.rank FROM lemmas l JOIN entries e ON e.lower = l.lemma "
        "WHERE l.form = ?1 ORDER BY e.rank LIMIT 4)) ORDER BY part, own DESC, rank",
        { lower }));
    for (const auto& row : heads)
        add(row);
    if (items.size() >= limit)
        return items;

    // Prefixes with many words carry a precomputed best list; the rest are few enough to rank here, in
    // one pass over the index on (lower, rank) that keeps each spelling's best row. Only the words
    // already listed can come again, so `limit` rows are enough.
    long long wanted = static_cast<long long>(limit);
    auto rows = CORE_TRY(m_database->query(
        "SELECT e.word, e.gloss FROM (SELECT j.key, j.value FROM prefix_top p, json_each(p.ids) j "
        "WHERE p.prefix = ? LIMIT ?) t JOIN entries e ON e.id = t.value ORDER BY t.key",
        { lower, wanted }));
    if (rows.empty()) {
        rows = CORE_TRY(m_database->query(
            "SELECT e.word, e.gloss FROM (SELECT id, best FROM (SELECT id, min(rank) AS best FROM entries "
            "WHERE lower >= ? AND lower < ? GROUP BY lower LIMIT " + std::to_string(k_crowded_prefix) + ") "
            "ORDER BY best, id LIMIT ?) b JOIN entries e ON e.id = b.id ORDER BY b.best, b.id",
            { lower, prefix_end(lower), wanted }));
    }
    for (const auto& row : rows)
        add(row);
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
            items.push_back({ { "word", row["word"] }, { "gloss", row["gloss"].is_string() ? row["gloss"] : json("") } });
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
    return std::optional<std::string>();
}

CoreResult<json> Dictionary::similar(const std::string& word, std::size_t limit)
{
    std::string lower = lower_ascii(normalized_text(word));
    auto target = code_points(lower);
    if (target.empty() || lower.size() > k_longest_misspelling)
        return json::array();
    std::size_t bound = spelling_depth(target.size());

    // Known common words share a key with every misspelling within `bound` edits of them.
    json keys = json::array();
    for (const auto& key : deletion_keys(lower, bound))
        keys.push_back(key);
    auto rows = CORE_TRY(m_database->query(
        "SELECT DISTINCT e.word, e.lower, e.gloss, e.rank FROM spelling s JOIN entries e ON e.id = s.entry_id "
        "WHERE s.key IN (SELECT value FROM json_each(?)) LIMIT " + std::to_string(k_spelling_candidates),
        { keys.dump(-1, ' ', false, json::error_handler_t::replace) }));

    struct Candidate {
        std::size_t distance;
        long long rank;
        const json* row;
    };
    std::vector<Candidate> found;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        std::string candidate = row["lower"].get<std::string>();
        if (candidate == lower || !seen.insert(candidate).second)
            continue;
        std::size_t distance = edit_distance(target, code_points(candidate), bound);
        if (distance <= bound)
            found.push_back({ distance, row["rank"].get<long long>(), &row });
    }
    std::sort(found.begin(), found.end(), [](const Candidate& left, const Candidate& right) {
        return left.distance != right.distance ? left.distance < right.distance : left.rank < right.rank;
    });
    json items = json::array();
    for (const auto& candidate : found) {
        if (items.size() >= limit)
            break;
        const json& row = *candidate.row;
        items.push_back({ { "word", row["word"] }, { "gloss", row["gloss"].is_string() ? row["gloss"] : json("") } });
    }
    return items;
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
