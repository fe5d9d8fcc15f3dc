#pragma once

#include <optional>
#include <string>

#include "kernel/context.hpp"
#include "library/readable_text.hpp"

namespace vorn_core {

// A prepared document, ready to be stored.
struct NewDocument {
    std::string title;
    std::string content;
    std::string source_type;
    std::optional<std::string> source_url;
    std::string origin = "user";
    bool shelve = true;
    std::string kind = "article";
    std::optional<std::string> genre;
};

// What storing a document gave: the document (new or the one already on the shelf).
struct StoredDocument {
    std::string id;
    std::string title;
    bool duplicate = false;
    std::string level;
    long long minutes = 0;
};

// Stores the document unless the same text or address is already in the library. Runs on the queue.
CoreResult<StoredDocument> store_document(CoreContext& context, const NewDocument& document);

// The summary pages list: {id, title, kind, genre, tags, level, minutes, word_count, progress, source_url,
// origin, opened_at, finished_at, archived, created_at, updated_at}.
extern const char* const k_document_summary_columns;
json document_summary(const json& row);

// Title and text made from readable parts; the title falls back to the first line of the text.
NewDocument document_from(const ReadableText& readable, const std::string& title_hint);

} // namespace vorn_core
