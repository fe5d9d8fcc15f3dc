/*
 * Reads and writes vocabulary terms in the database, keyed by the lowered form of their text. The
 * view helpers select a term row together with the earliest due time of its live cards, and turn
 * the stored tags text into a JSON array. put_term_stage creates or updates a term by key and
 * fills a new term from the dictionary through facts_for. It logs each stage change in status_logs
 * and opens a due card for stages 0 to 4. Every row it inserts or updates is appended to changes
 * with its before and after image, so callers can share changes and card_ids across one operation.
 */
#include "vocabulary/term_store.hpp"

#include "dictionary/dictionary.hpp"
#include "kernel/clock.hpp"

namespace vorn_core {

// The correlated subquery gives a NULL due when the term has no live card; the string ends at the
// alias t so callers can append their own WHERE clause.
const char* const k_term_view_select
    = "SELECT t.id, t.text, t.display, t.kind, t.lemma, t.ipa, t.meaning, t.status, t.tags, t.document_id, "
      "t.created_at, t.updated_at, "
      "(SELECT min(c.due) FROM cards c WHERE c.term_id = t.id AND c.deleted_at IS NULL) AS due FROM terms t";

std::string term_key(const std::string& text)
{
    // find_term_view and put_term_stage both look terms up by this key, so the stored text column
    // and every lookup must use the same normalisation.
    return lower_ascii(normalized_text(text));
}

json term_view(const json& row)
{
    json view = row;
    // tags is stored as JSON text. A NULL column, a parse failure (the false argument turns
    // exceptions off and yields a discarded value) or a non-array result all become an empty
    // array.
    json tags = row["tags"].is_string() ? json::parse(row["tags"].get<std::string>(), nullptr, false) : json::array();
    view["tags"] = tags.is_array() ? tags : json::array();
    return view;
}

CoreResult<std::optional<json>> find_term_view(Database& database, const std::string& key)
{
    auto row = CORE_TRY(database.query_one(
        std::string(k_term_view_select) + " WHERE t.text = ? AND t.deleted_at IS NULL", { key }));
    if (!row)
        return std::optional<json>();
    return std::optional<json>(term_view(*row));
}

CoreResult<std::optional<json>> term_view_by_id(Database& database, const std::string& id)
{
    // Unlike the key lookup, this one does not filter on deleted_at, so a soft-deleted term's view
    // is still returned by id.
    auto row = CORE_TRY(database.query_one(std::string(k_term_view_select) + " WHERE t.id = ?", { id }));
    if (!row)
        return std::optional<json>();
    return std::optional<json>(term_view(*row));
}

namespace {

// The dictionary-derived values a new term starts with; each stays empty when the dictionary has
// nothing for it.
struct DictionaryFacts {
    std::optional<std::string> lemma;
    std::optional<std::string> ipa;
    std::optional<std::string> meaning;
};

// With no dictionary attached, all three facts stay empty. lemma_of is asked before entry, so a
// lemma can be set even when no entry is found.
CoreResult<DictionaryFacts> facts_for(Dictionary* dictionary, const std::string& key)
{
    DictionaryFacts facts;
    if (!dictionary)
        return facts;
    facts.lemma = CORE_TRY(dictionary->lemma_of(key));
    auto entry = CORE_TRY(dictionary->entry(key));
    if (!entry)
        return facts;
    // An empty phonetic string counts as absent, so ipa stays empty rather than becoming "".
    if ((*entry)["phonetic"].is_string() && !(*entry)["phonetic"].get<std::string>().empty())
        facts.ipa = (*entry)["phonetic"].get<std::string>();
    if ((*entry)["translation"].is_string() && !(*entry)["translation"].get<std::string>().empty()) {
        std::string translation = (*entry)["translation"].get<std::string>();
        // The first three gloss lines are enough for the wordbook.
        std::size_t cut = std::string::npos;
        std::size_t from = 0;
        // Keeps at most three lines. For "a\nb\nc\nd" the newlines are found at 1, 3 and 5, and
        // the loop ends with cut = 5, which gives "a\nb\nc". For "a\nb" the second search fails
        // and the loop breaks with cut = npos.
        for (int line = 0; line < 3; ++line) {
            cut = translation.find('\n', from);
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
        // cut is npos only when fewer than three newlines were found, and then the whole
        // translation is kept.
        facts.meaning = cut == std::string::npos ? translation : translation.substr(0, cut);
    }
    return facts;
}

} // namespace

// display keeps the normalised text with its case, while the text column holds the lowered key
// that the lookup below matches among undeleted rows.
CoreResult<std::string> put_term_stage(CoreContext& context, const std::string& text,
    const std::optional<std::string>& meaning, long long status, std::vector<RowChange>& changes,
    std::vector<std::string>& card_ids)
{
    Database& database = context.database;
    std::string display = normalized_text(text);
    std::string key = term_key(text);
    std::int64_t now = now_ms();
    auto existing = CORE_TRY(database.query_one(
        "SELECT id, status FROM terms WHERE text = ? AND deleted_at IS NULL", { key }));

    std::string id;
    json before = nullptr;
    std::optional<long long> previous;
    // For an existing term only status, updated_at and an empty meaning change. coalesce keeps a
    // stored meaning, so a passed meaning only fills a NULL one.
    if (existing) {
        id = (*existing)["id"].get<std::string>();
        previous = (*existing)["status"].get<long long>();
        // before is read ahead of the UPDATE so that the change pair holds the old row image.
        before = CORE_TRY(read_row(database, "terms", id));
        CORE_TRY_VOID(database.execute("UPDATE terms SET status = ?, meaning = coalesce(meaning, ?), updated_at = ? WHERE id = ?",
            { status, meaning, now, id }));
    } else {
        id = new_uuid_v7();
        auto facts = CORE_TRY(facts_for(context.dictionary, key));
        // A key containing a space counts as a phrase. lemma falls back to the key itself, and a
        // caller's meaning takes precedence over the dictionary gloss.
        std::string kind = key.find(' ') == std::string::npos ? "word" : "phrase";
        CORE_TRY_VOID(database.execute(
            "INSERT INTO terms (id, text, display, kind, lemma, ipa, meaning, status, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            { id, key, display, kind, facts.lemma.value_or(key), facts.ipa, meaning ? meaning : facts.meaning, status,
                now, now }));
    }
    json after = CORE_TRY(read_row(database, "terms", id));
    changes.push_back({ "terms", id, before, after });

    // previous is empty for a new term, so creating a term always logs with a NULL from_status. An
    // existing term logs only on an actual change; for example, 2 to 2 adds no row.
    if (!previous || *previous != status) {
        // Journalled with the term, so that undo takes the change out of the statistics too.
        std::string log_id = new_uuid_v7();
        CORE_TRY_VOID(database.execute(
            "INSERT INTO status_logs (id, term_id, from_status, to_status, created_at, date) VALUES (?, ?, ?, ?, ?, ?)",
            { log_id, id, previous, status, now, local_date(now) }));
        json log_row = CORE_TRY(read_row(database, "status_logs", log_id));
        changes.push_back({ "status_logs", log_id, nullptr, log_row });
    }

    // Stages outside 0 to 4 get no card. An existing live card is reused, so repeated calls add no
    // second card. A new card is due at now, and its id is reported through card_ids.
    if (status >= 0 && status <= 4) {
        auto card = CORE_TRY(database.scalar("SELECT id FROM cards WHERE term_id = ? AND deleted_at IS NULL LIMIT 1", { id }));
        if (card.is_null()) {
            std::string card_id = new_uuid_v7();
            CORE_TRY_VOID(database.execute(
                "INSERT INTO cards (id, term_id, due, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                { card_id, id, now, now, now }));
            json card_row = CORE_TRY(read_row(database, "cards", card_id));
            changes.push_back({ "cards", card_id, nullptr, card_row });
            card_ids.push_back(card_id);
        }
    }
    return id;
}

} // namespace vorn_core
