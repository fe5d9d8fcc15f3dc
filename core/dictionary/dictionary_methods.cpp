#include "dictionary/dictionary_methods.hpp"

#include <set>

#include "dictionary/dictionary.hpp"
#include "vocabulary/term_store.hpp"

namespace vorn_core {

namespace {

constexpr std::size_t k_readings = 5;
constexpr std::size_t k_similar = 6;

// A form is searched as one quoted FTS phrase; quotes inside are doubled so the text cannot change the query.
std::string fts_phrase(const std::string& form)
{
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
        query += (query.empty() ? "" : " OR ") + fts_phrase(form);
    }
    if (query.empty())
        return json::array();
    auto rows = CORE_TRY(database.query(
        "SELECT d.id AS document_id, d.title AS title, "
        "snippet(documents_fts, 1, '⟦', '⟧', '…', 24) AS snippet "
        "FROM documents_fts JOIN documents d ON d.rowid = documents_fts.rowid "
        "WHERE documents_fts MATCH ? AND d.deleted_at IS NULL ORDER BY d.opened_at DESC NULLS LAST, d.created_at DESC "
        "LIMIT " + std::to_string(k_readings),
        { "content : (" + query + ")" }));
    return json(rows);
}

CoreResult<json> dict_suggest(CoreContext& context, const json& params)
{
    std::string query = params["q"].get<std::string>();
    std::size_t limit = params["limit"].get<std::size_t>();
    if (!context.dictionary)
        return json { { "available", false }, { "mode", "prefix" }, { "items", json::array() } };
    return context.dictionary->suggest(query, limit);
}

CoreResult<json> dict_entry(CoreContext& context, const json& params)
{
    std::string word = normalized_text(params["word"].get<std::string>());
    if (word.empty())
        return invalid_params("/word", "不能为空");
    std::string lower = lower_ascii(word);
    Dictionary* dictionary = context.dictionary;
    json result = { { "available", dictionary != nullptr } };

    std::string lemma = lower;
    std::optional<json> entry;
    if (dictionary) {
        if (auto base = CORE_TRY(dictionary->lemma_of(word)))
            lemma = *base;
        entry = CORE_TRY(dictionary->entry(word));
        if (!entry && lemma != lower) {
            entry = CORE_TRY(dictionary->entry(lemma));
            if (entry)
                result["via"] = word;
        }
    }
    result["lemma"] = lemma;

    auto term = CORE_TRY(find_term_view(context.database, lemma));
    if (!term && lemma != lower)
        term = CORE_TRY(find_term_view(context.database, lower));
    if (entry)
        result["entry"] = *entry;
    if (term)
        result["term"] = *term;
    long long status = term ? (*term)["status"].get<long long>() : -1;
    result["in_wordbook"] = status >= 0 && status <= 4;

    // The word, its lemma and every inflection of both.
    std::set<std::string> forms { lower, lemma };
    std::vector<json> related;
    if (entry)
        related.push_back(*entry);
    if (dictionary && lemma != lower) {
        if (auto base = CORE_TRY(dictionary->entry(lemma)))
            related.push_back(*base);
    }
    for (const auto& item : related) {
        forms.insert(lower_ascii(item["word"].get<std::string>()));
        for (const auto& inflection : item["inflections"])
            forms.insert(lower_ascii(inflection["form"].get<std::string>()));
    }
    result["readings"] = CORE_TRY(readings_of(context.database, forms));

    if (!entry && !term)
        result["similar"] = dictionary ? CORE_TRY(dictionary->similar(word, k_similar)) : json::array();
    if (entry && dictionary) {
        if (auto extras = CORE_TRY(dictionary->extras((*entry)["word"].get<std::string>())))
            result["extras"] = *extras;
    }
    return result;
}

} // namespace

void register_dictionary_methods(MethodRegistry& registry)
{
    registry.add("dict.suggest",
        Schema::object()
            .required("q", Schema::string().length(0, 200))
            .with_default("limit", Schema::integer().range(1, 50), 20),
        dict_suggest);
    registry.add("dict.entry", Schema::object().required("word", Schema::string().length(1, 80)), dict_entry);
}

} // namespace vorn_core
