#pragma once

#include <optional>
#include <string>

#include "kernel/context.hpp"
#include "kernel/undo_journal.hpp"

namespace vorn_core {

// The key a term is stored under: blanks collapsed, ASCII lower case.
std::string term_key(const std::string& text);

// The term view pages read: {id, text, display, kind, lemma, ipa, meaning, status, tags, document_id,
// created_at, updated_at, due}.
CoreResult<std::optional<json>> find_term_view(Database& database, const std::string& key);
CoreResult<std::optional<json>> term_view_by_id(Database& database, const std::string& id);

// Term columns selected for a view, with the earliest due time of its cards as "due".
extern const char* const k_term_view_select;
json term_view(const json& row);

// Sets a term's stage, creating the term when missing; stages 0 to 4 also get a review card that is due
// at once. Appends a status log row. The rows touched are added to `changes`; returns the term id.
CoreResult<std::string> put_term_stage(CoreContext& context, const std::string& text, const std::optional<std::string>& meaning,
    long long status, std::vector<RowChange>& changes, std::vector<std::string>& card_ids);

} // namespace vorn_core
