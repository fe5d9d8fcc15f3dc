/*
 * Turns extracted readable text into stored documents and shapes document rows for answers.
 * document_from joins the paragraphs and picks a title. store_document, in one transaction, reuses
 * the earliest live document with the same blank-collapsed content hash or the same source URL;
 * otherwise it estimates level and minutes and inserts a new row. document_summary turns the
 * stored tags text into an array and the archived number into a boolean.
 */
#include "library/document_store.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "dictionary/dictionary.hpp"
#include "kernel/clock.hpp"
#include "kernel/schema.hpp"
#include "library/text_level.hpp"
#include "util/bounded_json.hpp"

namespace vorn_core {

// documents_list and documents_get select these columns, and document_summary reads the tags and
// archived columns among them.
const char* const k_document_summary_columns
    = "id, title, kind, genre, tags, level, minutes, word_count, progress, source_type, source_url, origin, "
      "opened_at, finished_at, archived, created_at, updated_at";

namespace {

std::string content_hash(const std::string& text)
{
    // FNV-1a over the text with blanks collapsed: the same article pasted twice is the same document.
    std::uint64_t hash = 1469598103934665603ULL;
    // A run of blanks is hashed as one space only when a non-blank follows it, so leading and
    // trailing blanks vanish: "  a \n b " hashes like "a b".
    bool space = false;
    for (unsigned char character : text) {
        if (std::isspace(character)) {
            space = true;
            continue;
        }
        if (space) {
            hash = (hash ^ ' ') * 1099511628211ULL;
            space = false;
        }
        hash = (hash ^ character) * 1099511628211ULL;
    }
    char buffer[24];
    // Always 16 zero-padded lowercase hex digits.
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

} // namespace

json document_summary(const json& row)
{
    json summary = row;
    // Tags that are not stored text, or whose text does not parse to an array, become an empty
    // array. archived is true for any non-zero integer.
    json tags
        = row["tags"].is_string() ? vorn::parse_bounded_json(row["tags"].get<std::string>()).value : json::array();
    summary["tags"] = tags.is_array() ? tags : json::array();
    summary["archived"] = row["archived"].is_number() && row["archived"].get<long long>() != 0;
    return summary;
}

NewDocument document_from(const ReadableText& readable, const std::string& title_hint)
{
    NewDocument document;
    std::string content;
    for (const auto& paragraph : readable.paragraphs)
        content += (content.empty() ? "" : "\n\n") + paragraph;
    document.content = content;
    document.title = !title_hint.empty() ? title_hint : readable.title;
    if (document.title.empty() && !readable.paragraphs.empty()) {
        // Without a hint or an extracted title, the first line of the first paragraph is used,
        // whole when it has at most 80 characters.
        std::string first = readable.paragraphs.front().substr(0, readable.paragraphs.front().find('\n'));
        if (utf8_length(first) <= 80) {
            document.title = first;
        } else {
            // The first words, cut at a character boundary.
            std::size_t cut = 0;
            std::size_t characters = 0;
            // Steps over up to 60 characters, skipping continuation bytes so that no character is
            // split. It then backs up to the last space at or before the cut when that space is
            // past byte 20. A 100-character line with a space at byte 55 becomes its first 55
            // bytes plus "…".
            while (cut < first.size() && characters < 60) {
                ++cut;
                while (cut < first.size() && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80)
                    ++cut;
                ++characters;
            }
            std::size_t space = first.rfind(' ', cut);
            document.title = first.substr(0, space != std::string::npos && space > 20 ? space : cut) + "…";
        }
    }
    if (document.title.empty())
        document.title = "未命名";
    return document;
}

CoreResult<StoredDocument> store_document(CoreContext& context, const NewDocument& document)
{
    Database& database = context.database;
    std::string hash = content_hash(document.content);
    return database.transaction([&]() -> CoreResult<StoredDocument> {
        // With a null source_url the second test is never true, so only the hash matches. The
        // earliest created match is used.
        auto existing = CORE_TRY(database.query_one(
            "SELECT id, title, level, minutes, shelved FROM documents WHERE deleted_at IS NULL AND "
            "(content_hash = ? OR (? IS NOT NULL AND source_url = ?)) ORDER BY created_at LIMIT 1",
            { hash, document.source_url, document.source_url }));
        if (existing) {
            StoredDocument stored { (*existing)["id"].get<std::string>(), (*existing)["title"].get<std::string>(), true,
                (*existing)["level"].is_string() ? (*existing)["level"].get<std::string>() : "",
                (*existing)["minutes"].get<long long>() };
            // An existing duplicate is shelved when the caller asks for it, but a call with shelve
            // false never unshelves it.
            if (document.shelve && (*existing)["shelved"].get<long long>() == 0) {
                CORE_TRY_VOID(database.execute("UPDATE documents SET shelved = 1, updated_at = ? WHERE id = ?",
                    { now_ms(), stored.id }));
                database.changed("documents", json::array({ stored.id }));
            }
            return stored;
        }
        auto words = text_words(document.content);
        std::string level = CORE_TRY(estimate_level(context.dictionary, words.sample));
        // Minutes are the word count over 200, rounded, with a floor of 1: 450 words gives 2 and
        // 50 words gives 1.
        long long minutes = std::max(1LL, std::llround(static_cast<double>(words.count) / 200.0));
        std::string id = new_uuid_v7();
        std::int64_t now = now_ms();
        CORE_TRY_VOID(database.execute(
            "INSERT INTO documents (id, title, kind, genre, source_type, source_url, origin, content, content_hash, "
            "word_count, minutes, level, shelved, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            { id, document.title, document.kind, document.genre, document.source_type, document.source_url,
                document.origin, document.content, hash, static_cast<long long>(words.count), minutes, level,
                document.shelve, now, now }));
        database.changed("documents", json::array({ id }));
        // The third field is false only here, on a new insert; the reuse path above sets it to
        // true.
        return StoredDocument { id, document.title, false, level, minutes };
    });
}

} // namespace vorn_core
