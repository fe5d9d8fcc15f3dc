#include "dictionary_builder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

#include "cedict_json.hpp"
#include "dictionary/dictionary.hpp"
#include "dictionary/entry_text.hpp"
#include "ecdict_csv.hpp"
#include "kernel/database.hpp"
#include "kernel/schema.hpp"

namespace vorn_dict {

namespace fs = std::filesystem;
using vorn_core::Database;
using vorn_core::json;
using vorn_core::SqlArgs;

namespace {

constexpr long long k_unranked = 1000000;
// Rows with a corpus frequency that are no word a learner looks for (names, abbreviations, symbols whose
// count came from a word spelt the same) come after every word with one: frequencies stop at 50,000.
constexpr long long k_not_for_learners = 100000;
// A Chinese term lists the words its CC-CEDICT glosses name ahead of those whose glosses merely hold
// it, and the first word each entry names ("hello; hi") ahead of the others: they are listed this far
// ahead of their rank, as ranks stay far below it.
constexpr long long k_named_ahead = 1000000000;
constexpr long long k_named_first_ahead = 2 * k_named_ahead;
// Words that get misspelling keys: common ones of this many letters at most.
constexpr std::size_t k_longest_spelled_word = 24;

struct Row {
    vorn_dict::EcdictRecord record;
    std::string lower;
    long long rank = 0;
    std::string gloss;
    json inflections = json::array();
    std::string base;
    // A word a learner looks for: see learner_word.
    bool learner = false;
};

// The forms of "be", which ECDICT lists as words of their own without a base form.
const std::set<std::string> k_forms_of_be { "am", "is", "are", "was", "were", "been", "being" };

bool has_upper(const std::string& word)
{
    return std::any_of(word.begin(), word.end(), [](char letter) { return letter >= 'A' && letter <= 'Z'; });
}

// Glosses that name a person or place or expand an abbreviation.
bool names_something(const std::string& gloss)
{
    static const char* const marks[] = { "abbr.", "人名", "男子名", "女子名", "姓氏", "地名" };
    for (const char* mark : marks)
        if (gloss.find(mark) != std::string::npos)
            return true;
    return false;
}

// A word a learner looks for: it has a gloss, the corpora or the exam lists know it, and it is no name
// or abbreviation. A capitalised word also needs an exam tag or the Oxford flag: a corpus counts "Th" and
// "th" alike, and Collins stars "Co".
bool learner_word(const Row& row)
{
    const EcdictRecord& record = row.record;
    if (record.translation.empty())
        return false;
    if (has_upper(record.word))
        return (!record.tag.empty() || record.oxford > 0) && !names_something(row.gloss);
    // The exam lists hold no names; a gloss may mention one ("anonymous": 姓氏不详的).
    if (!record.tag.empty() || record.oxford > 0)
        return true;
    if (names_something(row.gloss))
        return false;
    return !record.tag.empty() || record.collins > 0 || record.oxford > 0 || record.frq > 0 || record.bnc > 0;
}
long long rank_of(const EcdictRecord& record)
{
    long long rank = k_unranked;
    if (record.frq > 0)
        rank = record.frq;
    if (record.bnc > 0)
        rank = std::min(rank, record.bnc);
    if (rank == k_unranked) {
        // Unranked words: those with exam tags or stars first, then shorter and simpler ones.
        if (!record.tag.empty() || record.collins > 0 || record.oxford > 0)
            rank = 500000;
        rank += static_cast<long long>(record.word.size());
        for (char character : record.word)
            if (character == ' ' || character == '-' || character == '\'' || character == '.')
                rank += 1000;
    }
    if (record.translation.empty())
        rank += 2000000;
    return rank;
}

std::string first_line_gloss(const std::string& translation)
{
    std::string line = translation.substr(0, translation.find('\n'));
    // At most 60 characters.
    std::size_t characters = 0;
    for (std::size_t index = 0; index < line.size(); ++index) {
        if ((static_cast<unsigned char>(line[index]) & 0xC0) != 0x80 && ++characters > 60)
            return line.substr(0, index) + "…";
    }
    return line;
}

std::string trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Removes text between the bracket pairs (), （）, [] and 【】.
std::string without_brackets(const std::string& text)
{
    static const std::vector<std::pair<std::string, std::string>> pairs {
        { "(", ")" }, { "\xEF\xBC\x88", "\xEF\xBC\x89" }, { "[", "]" }, { "\xE3\x80\x90", "\xE3\x80\x91" }
    };
    std::string result;
    int depth = 0;
    for (std::size_t index = 0; index < text.size();) {
        bool matched = false;
        for (const auto& [open, close] : pairs) {
            if (text.compare(index, open.size(), open) == 0) {
                ++depth;
                index += open.size();
                matched = true;
                break;
            }
            if (text.compare(index, close.size(), close) == 0) {
                depth = std::max(0, depth - 1);
                index += close.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (depth == 0)
            result += text[index];
        ++index;
    }
    return result;
}

// The Chinese glosses of a translation: part-of-speech tags and bracketed notes dropped, split at
// commas, semicolons and enumeration commas.
std::vector<std::string> chinese_terms(const std::string& translation)
{
    std::vector<std::string> terms;
    std::size_t start = 0;
    while (start < translation.size()) {
        std::size_t end = translation.find('\n', start);
        if (end == std::string::npos)
            end = translation.size();
        std::string line = translation.substr(start, end - start);
        start = end + 1;
        std::size_t letters = 0;
        while (letters < line.size() && std::isalpha(static_cast<unsigned char>(line[letters])))
            ++letters;
        if (letters > 0 && letters <= 6 && letters < line.size() && line[letters] == '.')
            line = line.substr(letters + 1);
        line = without_brackets(line);
        static const std::vector<std::string> separators { ",", ";", "\xEF\xBC\x8C", "\xEF\xBC\x9B", "\xE3\x80\x81" };
        std::string current;
        auto flush = [&]() {
            std::string term = trim(current);
            current.clear();
            if (!term.empty() && vorn_core::has_chinese(term) && vorn_core::utf8_length(term) <= 12)
                terms.push_back(term);
        };
        for (std::size_t index = 0; index < line.size();) {
            bool split = false;
            for (const auto& separator : separators) {
                if (line.compare(index, separator.size(), separator) == 0) {
                    flush();
                    index += separator.size();
                    split = true;
                    break;
                }
            }
            if (!split)
                current += line[index++];
        }
        flush();
    }
    return terms;
}

// Words for learners keep their corpus rank; other rows with one follow them all, and a capitalised
// row never comes before the lower-case word it shares a count with ("March" after "march").
void rank_for_learners(std::vector<Row>& rows)
{
    std::map<std::string, const Row*> lower_case;
    for (const auto& row : rows)
        if (row.record.word == row.lower && row.learner)
            lower_case.emplace(row.lower, &row);
    std::map<std::string, bool> learner_bases;
    // The inflected forms that learners' words list: a row naming a base that does not list it is a
    // misspelling ("targetted", base target).
    std::set<std::string> listed_forms(k_forms_of_be.begin(), k_forms_of_be.end());
    for (const auto& row : rows) {
        learner_bases[row.lower] = learner_bases[row.lower] || row.learner;
        if (row.learner)
            for (const auto& inflection : row.inflections)
                listed_forms.insert(vorn_core::lower_ascii(inflection["form"].get<std::string>()));
    }
    // A phrase ("give up") is a learner's when each of its words is.
    auto learner_phrase = [&](const std::string& lower) {
        if (lower.find(' ') == std::string::npos)
            return false;
        for (std::size_t start = 0; start <= lower.size();) {
            std::size_t end = std::min(lower.find(' ', start), lower.size());
            auto found = learner_bases.find(lower.substr(start, end - start));
            if (found == learner_bases.end() || !found->second)
                return false;
            start = end + 1;
        }
        return true;
    };
    for (auto& row : rows) {
        // An inflected form is a learner's word when its base form is.
        if (!row.learner && !row.base.empty() && !row.record.translation.empty() && listed_forms.count(row.lower) != 0)
            row.learner = learner_bases[vorn_core::lower_ascii(row.base)];
        if (!row.learner && !row.record.translation.empty() && !names_something(row.gloss))
            row.learner = learner_phrase(row.lower);
        if (!row.learner && row.rank < k_unranked)
            row.rank += k_not_for_learners;
        auto sibling = lower_case.find(row.lower);
        if (row.record.word != row.lower && sibling != lower_case.end())
            row.rank = std::max(row.rank, sibling->second->rank + 1);
    }
}

vorn::Result<std::vector<Row>> read_rows(const std::string& csv_path)
{
    std::ifstream input(csv_path, std::ios::binary);
    if (!input)
        return vorn::make_error("读不了词典数据：" + csv_path);
    CsvReader reader(input);
    auto header = reader.next();
    if (!header || header->empty() || (*header)[0] != "word")
        return vorn::make_error("词典数据的表头不对：" + csv_path);
    std::vector<Row> rows;
    while (auto fields = reader.next()) {
        auto record = to_record(*fields);
        if (!record)
            continue;
        record->phonetic = vorn_core::clean_phonetic(record->phonetic);
        record->translation = vorn_core::clean_gloss(record->translation);
        Row row;
        row.lower = vorn_core::lower_ascii(record->word);
        row.rank = rank_of(*record);
        row.gloss = first_line_gloss(record->translation);
        for (const auto& [kind, form] : parse_exchange(record->exchange)) {
            if (kind == "0")
                row.base = form;
            else if (kind == "p" || kind == "d" || kind == "i" || kind == "3" || kind == "r" || kind == "t"
                || kind == "s")
                row.inflections.push_back({ { "type", kind }, { "form", form } });
        }
        if (vorn_core::lower_ascii(row.base) == row.lower)
            row.base.clear();
        if (row.base.empty() && k_forms_of_be.count(row.lower) != 0)
            row.base = "be";
        row.record = std::move(*record);
        row.learner = learner_word(row);
        rows.push_back(std::move(row));
    }
    rank_for_learners(rows);
    std::stable_sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) {
        return left.lower != right.lower ? left.lower < right.lower : left.rank < right.rank;
    });
    return rows;
}

vorn::Result<void> check(const vorn_core::CoreResult<void>& result)
{
    if (!result)
        return vorn::make_error(result.error().message);
    return {};
}

const char* k_schema = R"sql(
PRAGMA journal_mode=OFF;
PRAGMA synchronous=OFF;
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE entries (
    id INTEGER PRIMARY KEY, word TEXT NOT NULL, lower TEXT NOT NULL, phonetic TEXT, definition TEXT,
    translation TEXT, pos TEXT, collins INTEGER, oxford INTEGER, tag TEXT, bnc INTEGER, frq INTEGER,
    inflections TEXT, base TEXT, gloss TEXT, rank INTEGER NOT NULL, learner INTEGER NOT NULL);
CREATE TABLE lemmas (form TEXT NOT NULL, lemma TEXT NOT NULL, PRIMARY KEY (form, lemma)) WITHOUT ROWID;
-- The best entry ids of a crowded prefix as a JSON array, most frequent first.
CREATE TABLE prefix_top (prefix TEXT PRIMARY KEY, ids TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE zh (term TEXT NOT NULL, rank INTEGER NOT NULL, entry_id INTEGER NOT NULL,
    PRIMARY KEY (term, rank, entry_id)) WITHOUT ROWID;
CREATE TABLE extras (word TEXT PRIMARY KEY, data TEXT NOT NULL) WITHOUT ROWID;
-- The spellings a misspelling may be meant for: learners' words and their inflected forms, with the
-- entry whose gloss they show.
CREATE TABLE spelled (id INTEGER PRIMARY KEY, word TEXT NOT NULL, lower TEXT NOT NULL, rank INTEGER NOT NULL,
    entry_id INTEGER NOT NULL);
CREATE TABLE spelling (key TEXT NOT NULL, depth INTEGER NOT NULL, spelled_id INTEGER NOT NULL,
    PRIMARY KEY (key, depth, spelled_id)) WITHOUT ROWID;
)sql";

vorn::Result<void> write_entries(Database& database, const std::vector<Row>& rows, BuildSummary& summary)
{
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        const EcdictRecord& record = row.record;
        VORN_TRY_VOID(check(database.execute(
            "INSERT INTO entries (id, word, lower, phonetic, definition, translation, pos, collins, oxford, tag, bnc, "
            "frq, inflections, base, gloss, rank, learner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            { static_cast<long long>(index + 1), record.word, row.lower, record.phonetic, record.definition,
                record.translation, record.pos, record.collins, record.oxford, record.tag, record.bnc, record.frq,
                row.inflections.empty() ? vorn_core::SqlValue() : vorn_core::SqlValue(row.inflections.dump()),
                row.base.empty() ? vorn_core::SqlValue() : vorn_core::SqlValue(row.base), row.gloss, row.rank,
                row.learner })));
    }
    summary.entries = static_cast<long long>(rows.size());
    return {};
}

vorn::Result<void> write_lemmas(Database& database, const std::vector<Row>& rows, BuildSummary& summary)
{
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& row : rows) {
        if (!row.base.empty())
            pairs.emplace(row.lower, vorn_core::lower_ascii(row.base));
        if (!row.base.empty())
            continue;
        for (const auto& inflection : row.inflections) {
            std::string form = vorn_core::lower_ascii(inflection["form"].get<std::string>());
            if (form != row.lower)
                pairs.emplace(form, row.lower);
        }
    }
    for (const auto& [form, lemma] : pairs)
        VORN_TRY_VOID(check(database.execute("INSERT INTO lemmas (form, lemma) VALUES (?, ?)", { form, lemma })));
    summary.lemmas = static_cast<long long>(pairs.size());
    return {};
}

vorn::Result<void> write_prefix_top(Database& database, const std::vector<Row>& rows)
{
    // A prefix can only be crowded when the prefix one letter shorter was, so stop at the first length
    // without any.
    bool crowded = true;
    for (std::size_t length = 1; crowded; ++length) {
        crowded = false;
        std::size_t start = 0;
        while (start < rows.size()) {
            if (rows[start].lower.size() < length) {
                ++start;
                continue;
            }
            std::size_t end = start + 1;
            while (end < rows.size() && rows[end].lower.compare(0, length, rows[start].lower, 0, length) == 0)
                ++end;
            if (end - start > vorn_core::k_crowded_prefix) {
                crowded = true;
                std::vector<std::size_t> order;
                for (std::size_t index = start; index < end; ++index)
                    order.push_back(index);
                std::stable_sort(order.begin(), order.end(),
                    [&](std::size_t left, std::size_t right) { return rows[left].rank < rows[right].rank; });
                std::string ids;
                std::set<std::string> seen;
                for (std::size_t index : order) {
                    if (seen.size() >= vorn_core::k_ranked_per_prefix)
                        break;
                    if (!seen.insert(rows[index].lower).second)
                        continue;
                    ids += (ids.empty() ? "" : ",") + std::to_string(index + 1);
                }
                VORN_TRY_VOID(check(database.execute("INSERT INTO prefix_top (prefix, ids) VALUES (?, ?)",
                    { rows[start].lower.substr(0, length), "[" + ids + "]" })));
            }
            start = end;
        }
    }
    return {};
}

// One insertion, deletion, substitution or swap of neighbours turns one into the other.
bool one_edit_apart(const std::string& left, const std::string& right)
{
    const std::string& longer = left.size() >= right.size() ? left : right;
    const std::string& shorter = left.size() >= right.size() ? right : left;
    if (longer.size() - shorter.size() > 1 || longer == shorter)
        return false;
    std::size_t start = 0;
    while (start < shorter.size() && longer[start] == shorter[start])
        ++start;
    if (longer.size() != shorter.size())
        return longer.compare(start + 1, std::string::npos, shorter, start) == 0;
    if (longer.compare(start + 1, std::string::npos, shorter, start + 1) == 0)
        return true;
    return start + 1 < longer.size() && longer[start] == shorter[start + 1] && longer[start + 1] == shorter[start]
        && longer.compare(start + 2, std::string::npos, shorter, start + 2) == 0;
}

bool plain_letters(const std::string& lower)
{
    return lower.size() >= 2 && lower.size() <= k_longest_spelled_word
        && std::all_of(lower.begin(), lower.end(), [](char letter) { return letter >= 'a' && letter <= 'z'; });
}

vorn::Result<void> write_spelling_keys(Database& database, const std::vector<Row>& rows)
{
    // Rows are sorted by spelling, then rank: the first row of a spelling is its best.
    std::map<std::string, std::size_t> first_row;
    for (std::size_t index = 0; index < rows.size(); ++index)
        first_row.emplace(rows[index].lower, index);
    struct Spelled {
        std::string word;
        long long rank;
        std::size_t row;
        std::size_t depth;
    };
    std::map<std::string, Spelled> spelled;
    // Learners' words are found within the edits a spell checker allows; every other plain word of the
    // language (no name, abbreviation or misspelt form: those name a base or their gloss says so) within
    // one, after them: a misspelling of a word no learner looks for is most often one slip away.
    auto other_word = [](const Row& row) {
        return row.record.word == row.lower && row.base.empty() && !row.record.translation.empty()
            && !names_something(row.gloss);
    };
    // The learners' spellings by each of their one-letter deletions and themselves.
    std::map<std::string, std::vector<std::string>> learner_keys;
    auto near_learner = [&](const std::string& lower) {
        for (const auto& key : vorn_core::deletion_keys(lower, 1)) {
            auto found = learner_keys.find(key);
            if (found != learner_keys.end())
                for (const auto& word : found->second)
                    if (one_edit_apart(lower, word))
                        return true;
        }
        return false;
    };
    for (bool learners : { true, false }) {
        if (!learners)
            for (const auto& [lower, word] : spelled)
                for (const auto& key : vorn_core::deletion_keys(lower, 1))
                    learner_keys[key].push_back(lower);
        for (const auto& [lower, index] : first_row) {
            const Row& row = rows[index];
            if (!(learners ? row.learner : other_word(row)) || !plain_letters(lower) || spelled.count(lower) != 0)
                continue;
            // A rare spelling one slip from a learner's word is that word misspelt more often than meant;
            // ECDICT has rows for such misspellings ("accomodate", "succesfully").
            if (!learners && near_learner(lower))
                continue;
            std::size_t depth = learners ? vorn_core::spelling_depth(lower.size()) : 1;
            // A form is about as common as its base form, whose frequency it rarely has a count of its own
            // for ("occurred"); the base comes first.
            long long rank = learners ? row.rank : std::max(row.rank, vorn_core::k_other_spelling_rank);
            if (auto base = first_row.find(vorn_core::lower_ascii(row.base)); !row.base.empty() && base != first_row.end())
                rank = std::min(rank, 2 * rows[base->second].rank);
            if (learners)
                rank = std::min(rank, vorn_core::k_other_spelling_rank - 1);
            spelled.emplace(lower, Spelled { row.record.word, rank, index, depth });
        }
        // Inflected forms of those words are spelt as often as the words themselves ("appeared").
        for (const auto& [lower, index] : first_row) {
            const Row& row = rows[index];
            if (!(learners ? row.learner : other_word(row)) || !row.base.empty())
                continue;
            for (const auto& inflection : row.inflections) {
                std::string form = inflection["form"].get<std::string>();
                std::string form_lower = vorn_core::lower_ascii(form);
                if (!plain_letters(form_lower) || spelled.count(form_lower) != 0 || (!learners && near_learner(form_lower)))
                    continue;
                auto own = first_row.find(form_lower);
                bool glossed = own != first_row.end() && !rows[own->second].record.translation.empty();
                std::size_t depth = learners ? vorn_core::spelling_depth(form_lower.size()) : 1;
                long long rank = learners ? std::min(2 * row.rank, vorn_core::k_other_spelling_rank - 1)
                                          : std::max(row.rank, vorn_core::k_other_spelling_rank);
                spelled.emplace(form_lower, Spelled { form, rank, glossed ? own->second : index, depth });
            }
        }
    }
    long long id = 0;
    for (const auto& [lower, word] : spelled) {
        ++id;
        VORN_TRY_VOID(check(database.execute("INSERT INTO spelled (id, word, lower, rank, entry_id) VALUES (?, ?, ?, ?, ?)",
            { id, word.word, lower, word.rank, static_cast<long long>(word.row + 1) })));
        // How many letters the key drops: a search within one edit reads only keys that drop at most one.
        auto near = vorn_core::deletion_keys(lower, 1);
        for (const auto& key : vorn_core::deletion_keys(lower, word.depth)) {
            long long dropped = key == lower ? 0 : near.count(key) != 0 ? 1 : 2;
            VORN_TRY_VOID(check(database.execute(
                "INSERT INTO spelling (key, depth, spelled_id) VALUES (?, ?, ?)", { key, dropped, id })));
        }
    }
    return {};
}

// Only words that carry a frequency or a mark are in the Chinese index; the long tail would make it huge.
bool in_chinese_index(const Row& row)
{
    return row.learner || row.rank < k_unranked;
}

// The row of an English word a gloss names: its own spelling, else the best row of any case.
std::optional<std::size_t> named_row(const std::vector<Row>& rows, const std::string& word)
{
    std::string lower = vorn_core::lower_ascii(word);
    auto first = std::lower_bound(
        rows.begin(), rows.end(), lower, [](const Row& row, const std::string& key) { return row.lower < key; });
    std::optional<std::size_t> best;
    for (auto row = first; row != rows.end() && row->lower == lower; ++row) {
        if (!in_chinese_index(*row))
            continue;
        auto index = static_cast<std::size_t>(row - rows.begin());
        if (row->record.word == word)
            return index;
        if (!best)
            best = index;
    }
    return best;
}

// How far ahead of its rank a (Chinese term, row) pair is listed.
using NamedTerms = std::map<std::pair<std::string, std::size_t>, long long>;

// The (Chinese term, row) pairs where CC-CEDICT's glosses for the term, simplified or traditional, name
// the row's word.
vorn::Result<NamedTerms> read_named_terms(const std::string& cedict_path, const std::vector<Row>& rows)
{
    NamedTerms named;
    if (cedict_path.empty())
        return named;
    auto entries = VORN_TRY(read_cedict(cedict_path));
    for (const auto& entry : entries) {
        long long ahead = k_named_first_ahead;
        for (const auto& word : named_english(entry)) {
            auto row = named_row(rows, word);
            if (!row)
                continue;
            for (const std::string* term : { &entry.simplified, &entry.traditional }) {
                if (!vorn_core::has_chinese(*term) || vorn_core::utf8_length(*term) > 12)
                    continue;
                long long& listed = named[{ *term, *row }];
                listed = std::max(listed, ahead);
            }
            ahead = k_named_ahead;
        }
    }
    return named;
}

vorn::Result<void> write_chinese_terms(
    Database& database, const std::vector<Row>& rows, NamedTerms named, BuildSummary& summary)
{
    auto insert = [&](const std::string& term, long long rank, std::size_t index) {
        ++summary.chinese_terms;
        return check(database.execute("INSERT OR IGNORE INTO zh (term, rank, entry_id) VALUES (?, ?, ?)",
            { term, rank, static_cast<long long>(index + 1) }));
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        if (!in_chinese_index(row))
            continue;
        std::set<std::string> terms;
        for (auto& term : chinese_terms(row.record.translation))
            terms.insert(term);
        for (const auto& term : terms) {
            long long ahead = 0;
            if (auto found = named.find({ term, index }); found != named.end()) {
                ahead = found->second;
                named.erase(found);
                ++summary.named_terms;
            }
            VORN_TRY_VOID(insert(term, row.rank - ahead, index));
        }
    }
    // Words CC-CEDICT names that ECDICT's glosses do not give.
    for (const auto& [pair, ahead] : named) {
        ++summary.named_terms;
        VORN_TRY_VOID(insert(pair.first, rows[pair.second].rank - ahead, pair.second));
    }
    return {};
}

vorn::Result<void> write_extras(Database& database, const std::string& path)
{
    if (path.empty())
        return {};
    std::ifstream input(path);
    if (!input)
        return vorn::make_error("读不了附加数据：" + path);
    std::string line;
    while (std::getline(input, line)) {
        json item = json::parse(line, nullptr, false);
        if (!item.is_object() || !item.contains("word") || !item["word"].is_string())
            continue;
        std::string word = vorn_core::lower_ascii(item["word"].get<std::string>());
        item.erase("word");
        VORN_TRY_VOID(check(database.execute(
            "INSERT OR REPLACE INTO extras (word, data) VALUES (?, ?)", { word, vorn::dump_json(item) })));
    }
    return {};
}

} // namespace

vorn::Result<BuildSummary> build_dictionary(const BuildOptions& options)
{
    auto rows = VORN_TRY(read_rows(options.csv_path));
    auto named = VORN_TRY(read_named_terms(options.cedict_path, rows));
    fs::path output(options.output_path);
    fs::path temporary = output;
    temporary += ".tmp" + std::to_string(::getpid());
    std::error_code error;
    fs::remove(temporary, error);
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), error);

    BuildSummary summary;
    {
        auto opened = Database::open(temporary.string(), Database::Mode::ReadWrite);
        if (!opened)
            return vorn::make_error("写不了词典文件：" + opened.error().message);
        Database& database = **opened;
        VORN_TRY_VOID(check(database.exec(k_schema)));
        VORN_TRY_VOID(check(database.exec("BEGIN")));
        VORN_TRY_VOID(write_entries(database, rows, summary));
        VORN_TRY_VOID(write_lemmas(database, rows, summary));
        VORN_TRY_VOID(write_prefix_top(database, rows));
        VORN_TRY_VOID(write_spelling_keys(database, rows));
        VORN_TRY_VOID(write_chinese_terms(database, rows, std::move(named), summary));
        VORN_TRY_VOID(write_extras(database, options.extras_path));
        VORN_TRY_VOID(check(database.execute("INSERT INTO meta (key, value) VALUES ('format', '2'), ('source', 'ecdict')")));
        VORN_TRY_VOID(check(database.exec("CREATE INDEX entries_lower ON entries(lower, rank)")));
        VORN_TRY_VOID(check(database.exec("COMMIT")));
        VORN_TRY_VOID(check(database.exec("ANALYZE")));
    }
    fs::rename(temporary, output, error);
    if (error) {
        fs::remove(temporary, error);
        return vorn::make_error("词典文件放不到位：" + error.message());
    }
    return summary;
}

} // namespace vorn_dict
