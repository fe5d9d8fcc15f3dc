/*
 * Serves dict.suggest and dict.entry. A suggestion is answered straight from the look-up
 * dictionary, or with an empty list marked unavailable when there is none. An entry is built in
 * two stages: dictionary_part reads everything from the dictionary on the calling look-up thread,
 * then the part is moved into a task on the database queue, where entry_answer adds the wordbook
 * term and recent document readings. The task owns its copy of the word and the part, so nothing
 * on the caller's stack is used once dict_entry returns.
 */
#include "dictionary/dictionary_methods.hpp"

#include <set>

#include "dictionary/dictionary.hpp"
#include "vocabulary/term_store.hpp"

namespace vorn_core {

namespace {

// At most this many document readings per entry, and this many close spellings or corrections.
constexpr std::size_t k_readings = 5;
constexpr std::size_t k_similar = 6;

// A form is searched as one quoted FTS phrase; quotes inside are doubled so the text cannot change the query.
std::string fts_phrase(const std::string& form)
{
    // Example: the form say "hi" becomes "say ""hi""", one phrase to FTS.
    std::string quoted = "\"";
    for (char character : form) {
        if (character == '"')
            quoted += "\"\"";
        else
            quoted += character;
    }
    return quoted + "\"";
}

CoreResult<json> readings_of(Database& database, const std::set<std::string>& forms)
{
    std::string query;
    for (const auto& form : forms) {
        if (form.empty())
            continue;
        // Forms come from a std::set, so they join in sorted order: {"go", "went"} gives "go" OR
        // "went".
        query += (query.empty() ? "" : " OR ") + fts_phrase(form);
    }
    // No usable form gives no query, so an empty list is returned without running MATCH.
    if (query.empty())
        return json::array();
    // The search text is a bound parameter and only the constant limit is spliced in. The "content
    // :" prefix confines MATCH to that column; deleted documents are left out, and never-opened
    // ones come after opened ones, newest first.
    auto rows = CORE_TRY(database.query(
        "SELECT d.id AS document_id, d.title AS title, "
        "snippet(documents_fts, 1, '⟦', '⟧', '…', 24) AS snippet "
        "FROM documents_fts JOIN documents d ON d.rowid = documents_fts.rowid "
        "WHERE documents_fts MATCH ? AND d.deleted_at IS NULL ORDER BY d.opened_at DESC NULLS LAST, d.created_at DESC "
        "LIMIT " + std::to_string(k_readings),
        { "content : (" + query + ")" }));
    return json(rows);
}

void dict_suggest(CoreContext& context, const json& params, Reply reply)
{
    std::string query = params["q"].get<std::string>();
    std::size_t limit = params["limit"].get<std::size_t>();
    // Without a look-up dictionary the reply keeps the usual shape, with available false.
    if (!context.lookup_dictionary) {
        reply(json { { "available", false }, { "mode", "prefix" }, { "items", json::array() } });
        return;
    }
    reply(context.lookup_dictionary->suggest(query, limit));
}

// What dict.entry takes from the dictionary, read on the look-up thread.
struct DictionaryPart {
    std::string lower;
    std::string lemma;
    std::optional<json> entry;
    // True when the entry is the lemma's, the word having none of its own.
    bool via_lemma = false;
    std::optional<json> extras;
    // The word, its lemma and every inflection of both.
    std::set<std::string> forms;
    json similar = json::array();
};

CoreResult<DictionaryPart> dictionary_part(Dictionary* dictionary, const std::string& word)
{
    // Without a dictionary the part holds only the lowered word as lemma and form, so a wordbook
    // term and readings can still be found.
    DictionaryPart part;
    part.lower = lower_ascii(word);
    part.lemma = part.lower;
    part.forms = { part.lower };
    if (!dictionary)
        return part;
    if (auto base = CORE_TRY(dictionary->lemma_of(word)))
        part.lemma = *base;
    part.forms.insert(part.lemma);
    part.entry = CORE_TRY(dictionary->entry(word));
    std::vector<json> related;
    if (part.entry)
        related.push_back(*part.entry);
    // Only an inflected word fetches its base entry: "went" shows its own entry when it has one,
    // else the one for "go", marked via_lemma.
    if (part.lemma != part.lower) {
        auto base = CORE_TRY(dictionary->entry(part.lemma));
        if (base)
            related.push_back(*base);
        if (!part.entry && base) {
            part.entry = base;
            part.via_lemma = true;
        }
    }
    // Every headword and inflection is lowered into forms, so the readings search also finds
    // "goes" and "gone".
    for (const auto& item : related) {
        part.forms.insert(lower_ascii(item["word"].get<std::string>()));
        for (const auto& inflection : item["inflections"])
            part.forms.insert(lower_ascii(inflection["form"].get<std::string>()));
    }
    // Extras are keyed by the entry's own headword, which is the lemma's when via_lemma is set.
    if (part.entry)
        part.extras = CORE_TRY(dictionary->extras((*part.entry)["word"].get<std::string>()));
    // A headword that reads as a misspelling ("teh") offers the word meant as well.
    part.similar = part.entry ? CORE_TRY(dictionary->corrections(word, k_similar)) : CORE_TRY(dictionary->similar(word, k_similar));
    return part;
}

// The wordbook and documents part, on the database queue.
CoreResult<json> entry_answer(CoreContext& context, const std::string& word, DictionaryPart& part)
{
    json result = { { "available", context.lookup_dictionary != nullptr }, { "lemma", part.lemma } };
    // The term is looked up by lemma first, then by the lowered typed form when that differs.
    auto term = CORE_TRY(find_term_view(context.database, part.lemma));
    if (!term && part.lemma != part.lower)
        term = CORE_TRY(find_term_view(context.database, part.lower));
    if (part.entry)
        result["entry"] = std::move(*part.entry);
    if (part.via_lemma)
        result["via"] = word;
    if (part.extras)
        result["extras"] = std::move(*part.extras);
    if (term)
        result["term"] = *term;
    long long status = term ? (*term)["status"].get<long long>() : -1;
    // A missing term counts as -1; only statuses 0 to 4 count as being in the wordbook.
    result["in_wordbook"] = status >= 0 && status <= 4;
    result["readings"] = CORE_TRY(readings_of(context.database, part.forms));
    // Similar words go out when nothing at all was found, or when there are some to offer.
    if ((!part.entry && !term) || !part.similar.empty())
        result["similar"] = std::move(part.similar);
    return result;
}

void dict_entry(CoreContext& context, const json& params, Reply reply)
{
    // Normalizing runs before the emptiness check, because a word of blanks only passes the
    // schema's length of 1 to 80.
    std::string word = normalized_text(params["word"].get<std::string>());
    if (word.empty()) {
        reply(invalid_params("/word", "不能为空"));
        return;
    }
    // SQLite and the document search end a text at a NUL.
    if (word.find('\0') != std::string::npos) {
        reply(invalid_params("/word", "不能含有空字符"));
        return;
    }
    auto part = dictionary_part(context.lookup_dictionary, word);
    if (!part) {
        reply(tl::unexpected(part.error()));
        return;
    }
    // The reply is moved into the task, which answers it once; an exception from entry_answer
    // becomes an internal error reply, so the request is still answered.
    context.queue.post([&context, word, part = std::move(*part), reply = std::move(reply)]() mutable {
        try {
            reply(entry_answer(context, word, part));
        } catch (const std::exception& error) {
            reply(internal_error(error.what()));
        }
    });
}

} // namespace

void register_dictionary_methods(MethodRegistry& registry)
{
    // q may be empty; limit defaults to 20 and may be 1 to 50.
    registry.add_lookup("dict.suggest",
        Schema::object()
            .required("q", Schema::string().length(0, 200))
            .with_default("limit", Schema::integer().range(1, 50), 20),
        dict_suggest);
    registry.add_lookup("dict.entry", Schema::object().required("word", Schema::string().length(1, 80)), dict_entry);
}

} // namespace vorn_core
