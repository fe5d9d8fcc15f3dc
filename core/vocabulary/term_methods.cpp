/*
 * Lists wordbook terms with filters, paging and per-view counts, and adds or re-marks terms with
 * undo support. Views are fixed SQL conditions; the due view is the only one that binds the
 * current time. Writes go through put_term_stage, which collects row changes and card ids. Each
 * write that has changes then records an undo entry with record_undo and announces the changed ids
 * per table with announce. Both write calls validate text before the transaction, so an invalid
 * request leaves the database unchanged.
 */
#include "vocabulary/term_methods.hpp"

#include <map>

#include "kernel/clock.hpp"
#include "kernel/like_pattern.hpp"
#include "vocabulary/term_store.hpp"

namespace vorn_core {

namespace {

// Every view of the wordbook and the condition that selects it; "?" is the current time.
const std::vector<std::pair<std::string, std::string>>& views()
{
    // The order of this list is the order of the counts in terms.list and of the allowed view
    // names. Only "due" has a placeholder, and callers bind now only for that name.
    static const std::vector<std::pair<std::string, std::string>> list {
        { "all", "t.status BETWEEN 0 AND 5" },
        { "learning", "t.status BETWEEN 0 AND 4" },
        { "new", "t.status = 0" },
        { "due",
            "t.status BETWEEN 0 AND 4 AND EXISTS (SELECT 1 FROM cards c WHERE c.term_id = t.id "
            "AND c.deleted_at IS NULL AND c.due <= ?)" },
        { "mastered", "t.status = 5" },
        { "known", "t.status = 97" },
        { "ignored", "t.status = 98" },
    };
    return list;
}

std::vector<std::string> view_names()
{
    std::vector<std::string> names;
    for (const auto& [name, condition] : views())
        names.push_back(name);
    return names;
}

CoreResult<json> terms_list(CoreContext& context, const json& params)
{
    Database& database = context.database;
    std::int64_t now = now_ms();
    json counts = json::object();
    // Each view is counted by its own query, ignoring the request's filters, so counts stay the
    // same while the user filters.
    for (const auto& [name, condition] : views()) {
        SqlArgs args;
        if (name == "due")
            args.push_back(now);
        counts[name] = CORE_TRY(database.scalar(
            "SELECT count(*) FROM terms t WHERE t.deleted_at IS NULL AND " + condition, args));
    }

    std::string where = "t.deleted_at IS NULL";
    SqlArgs args;
    std::string view = params["view"].get<std::string>();
    // View names are unique, so at most one condition is added; the schema only allows listed
    // names.
    for (const auto& [name, condition] : views()) {
        if (name != view)
            continue;
        where += " AND " + condition;
        if (name == "due")
            args.push_back(now);
    }
    if (params.contains("status")) {
        where += " AND t.status = ?";
        args.push_back(params["status"].get<long long>());
    }
    if (params.contains("kind")) {
        where += " AND t.kind = ?";
        args.push_back(params["kind"].get<std::string>());
    }
    if (params.contains("document_id")) {
        where += " AND t.document_id = ?";
        args.push_back(params["document_id"].get<std::string>());
    }
    // Each tag adds its own EXISTS, so a term must carry every requested tag, not just one of
    // them.
    if (params.contains("tags")) {
        for (const auto& tag : params["tags"]) {
            where += " AND EXISTS (SELECT 1 FROM json_each(t.tags) WHERE json_each.value = ?)";
            args.push_back(tag.get<std::string>());
        }
    }
    // An empty q adds no text filter. The same escaped pattern is bound twice, once for text and
    // once for meaning, to match the two placeholders.
    if (params.contains("q") && !params["q"].get<std::string>().empty()) {
        where += " AND (t.text LIKE ? ESCAPE '\\' OR t.meaning LIKE ? ESCAPE '\\')";
        std::string pattern = CORE_TRY(contains_pattern(params["q"].get<std::string>(), "/q"));
        args.push_back(pattern);
        args.push_back(pattern);
    }

    // In "due", the test due IS NULL is false (0) for terms with a due time, so they sort first
    // and terms with no due time last.
    static const std::map<std::string, std::string> orders {
        { "added", "t.created_at DESC, t.id DESC" },
        { "updated", "t.updated_at DESC, t.id DESC" },
        { "alpha", "t.text ASC" },
        { "due", "due IS NULL, due ASC, t.created_at DESC" },
        { "status", "t.status ASC, t.created_at DESC" },
    };
    std::string order = orders.at(params["sort"].get<std::string>());
    long long limit = params["limit"].get<long long>();
    // The cursor is a decimal row offset. Text that is not a number gives 0, and a negative value
    // is clamped to 0.
    long long offset = params.contains("cursor") ? std::max(0LL, std::atoll(params["cursor"].get<std::string>().c_str())) : 0;

    // total uses the same filters without LIMIT, so it counts every matching row, not the page.
    json total = CORE_TRY(database.scalar("SELECT count(*) FROM terms t WHERE " + where, args));
    SqlArgs page_args = args;
    page_args.push_back(limit);
    page_args.push_back(offset);
    auto rows = CORE_TRY(database.query(
        std::string(k_term_view_select) + " WHERE " + where + " ORDER BY " + order + " LIMIT ? OFFSET ?", page_args));
    json items = json::array();
    for (const auto& row : rows)
        items.push_back(term_view(row));
    json result = { { "items", items }, { "total", total }, { "counts", counts } };
    // A next cursor is given only while rows remain. Example: total 120, offset 50, 50 rows gives
    // cursor "100"; at offset 100 with 20 rows there is none.
    if (offset + static_cast<long long>(rows.size()) < total.get<long long>())
        result["cursor"] = std::to_string(offset + static_cast<long long>(rows.size()));
    return result;
}

// Groups the changes by table and sends one changed call per table, with ids in the order they
// were recorded; repeated ids are kept.
void announce(Database& database, const std::vector<RowChange>& changes)
{
    std::map<std::string, json> touched;
    for (const auto& change : changes) {
        auto& ids = touched[change.table];
        if (ids.is_null())
            ids = json::array();
        ids.push_back(change.id);
    }
    for (auto& [table, ids] : touched)
        database.changed(table, ids);
}

CoreResult<json> terms_add(CoreContext& context, const json& params)
{
    Database& database = context.database;
    const json& entries = params["entries"];
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (term_key(entries[index]["text"].get<std::string>()).empty())
            return invalid_params("/entries/" + std::to_string(index) + "/text", "不能为空");
    }
    return database.transaction([&]() -> CoreResult<json> {
        std::vector<RowChange> changes;
        std::vector<std::string> card_ids;
        json created = json::array();
        for (const auto& entry : entries) {
            std::string text = entry["text"].get<std::string>();
            auto existing = CORE_TRY(find_term_view(database, term_key(text)));
            // Already in the wordbook: nothing to add.
            if (existing && (*existing)["status"].get<long long>() <= 4)
                continue;
            std::optional<std::string> meaning;
            if (entry.contains("meaning") && !entry["meaning"].get<std::string>().empty())
                meaning = entry["meaning"].get<std::string>();
            std::string id = CORE_TRY(put_term_stage(context, text, meaning, 0, changes, card_ids));
            auto view = CORE_TRY(term_view_by_id(database, id));
            if (view)
                created.push_back(*view);
        }
        json result = { { "created", created } };
        // When every entry was skipped, no undo entry is recorded and nothing is announced.
        if (changes.empty())
            return result;
        // The undo entry covers the changes of all entries, so one undo reverts the whole batch.
        result["undo"] = CORE_TRY(record_undo(database, "terms.add", changes));
        announce(database, changes);
        return result;
    });
}

CoreResult<json> terms_mark(CoreContext& context, const json& params)
{
    Database& database = context.database;
    std::string text = params["text"].get<std::string>();
    if (term_key(text).empty())
        return invalid_params("/text", "不能为空");
    long long status = params["status"].get<long long>();
    return database.transaction([&]() -> CoreResult<json> {
        auto existing = CORE_TRY(find_term_view(database, term_key(text)));
        json previous = existing ? (*existing)["status"] : json(nullptr);
        json result = { { "previous", previous } };
        // Marking a term with the status it already has writes nothing and returns no undo key;
        // previous is null for a term that did not exist.
        if (existing && previous.get<long long>() == status) {
            result["term"] = *existing;
            return result;
        }
        std::vector<RowChange> changes;
        std::vector<std::string> card_ids;
        std::string id = CORE_TRY(put_term_stage(context, text, std::nullopt, status, changes, card_ids));
        // The term is read back by id; if no view is found, term is null.
        result["term"] = CORE_TRY(term_view_by_id(database, id)).value_or(json(nullptr));
        result["undo"] = CORE_TRY(record_undo(database, "terms.mark", changes));
        announce(database, changes);
        return result;
    });
}

} // namespace

void register_term_methods(MethodRegistry& registry)
{
    // The status choices match the codes used by the view conditions: 0 to 5, 97 and 98.
    registry.add("terms.list",
        Schema::object()
            .with_default("view", Schema::string().one_of(view_names()), "all")
            .optional("status", Schema::integer().integer_choices({ 0, 1, 2, 3, 4, 5, 97, 98 }))
            .optional("kind", Schema::string().one_of({ "word", "phrase" }))
            .optional("document_id", Schema::string())
            .optional("tags", Schema::array(Schema::string()).items(0, k_max_filter_tags))
            .optional("q", Schema::string().length(0, 200))
            .with_default("sort", Schema::string().one_of({ "added", "updated", "alpha", "due", "status" }), "added")
            .with_default("limit", Schema::integer().range(1, 500), 50)
            .optional("cursor", Schema::string()),
        terms_list);
    registry.add("terms.add",
        Schema::object().required("entries",
            Schema::array(Schema::object()
                              .required("text", Schema::string().length(1, 80))
                              .optional("meaning", Schema::string().length(0, 2000)))
                .items(1, 500)),
        terms_add);
    registry.add("terms.mark",
        Schema::object()
            .required("text", Schema::string().length(1, 80))
            .required("status", Schema::integer().integer_choices({ 0, 1, 2, 3, 4, 5, 97, 98 }))
            .optional("sentence_id", Schema::string()),
        terms_mark);
}

} // namespace vorn_core
