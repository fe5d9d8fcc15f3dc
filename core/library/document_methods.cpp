/*
 * Registers the documents.import, list, get and progress methods, each with the Schema its params
 * must meet. The handlers read defaulted members such as origin, shelve, sort, archived, limit and
 * read_ms without checking that they are present, so they rely on those schema defaults.
 * documents_import checks the source and answers a new import id at once, leaving the queued event
 * and enqueueing to context.after_answer. documents_list builds a filtered, paged query and
 * documents_get returns one live document with its content. documents_progress updates the reading
 * position and the day's reading time in one transaction.
 */
#include "library/document_methods.hpp"

#include <map>

#include "kernel/clock.hpp"
#include "kernel/like_pattern.hpp"
#include "library/document_store.hpp"
#include "library/http_fetch.hpp"
#include "library/import_service.hpp"

namespace vorn_core {

namespace {

CoreResult<json> documents_import(CoreContext& context, const json& params)
{
    // The schema lets the source type be any text up to 40 characters. Only "text", "url" and
    // "file" get the extra checks below, and other types go into the job unchanged.
    const json& source = params["source"];
    std::string type = source["type"].get<std::string>();
    if (type == "text") {
        // The text must hold at least one non-blank character: "  \n" fails with 不能为空 even though
        // the schema's length(0, ...) accepts it.
        if (!source.contains("text") || source["text"].get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
            return invalid_params("/source/text", "不能为空");
    } else if (type == "url") {
        if (!source.contains("url") || source["url"].get<std::string>().empty())
            return invalid_params("/source/url", "缺少必填项");
        // A non-empty URL must also pass is_web_url, or the call fails with invalid_source rather
        // than invalid_params.
        if (!is_web_url(source["url"].get<std::string>()))
            return invalid_source("只能导入 http 或 https 开头的网址");
    }
    // Every source read from a local file must be the file the learner picked or dropped. The import
    // opens and checks it again when it reads it; this check refuses the call itself.
    if (source.contains("path")) {
        // The path is checked for any source type that carries one, and the returned file is not
        // used here. Only a "file" source without a path is refused below.
        CORE_TRY(context.host.open_granted_file(source["path"].get<std::string>()));
    } else if (type == "file") {
        return invalid_params("/source/path", "缺少必填项");
    }

    ImportJob job;
    // The import id is new for each call, and it is both the answer and the key of every later
    // progress event.
    job.import_id = new_uuid_v7();
    job.source = source;
    job.origin = params["origin"].get<std::string>();
    job.shelve = params["shelve"].get<bool>();
    if (params.contains("hints") && params["hints"].contains("title"))
        job.title_hint = params["hints"]["title"].get<std::string>();

    ImportService* imports = context.imports;
    EventSink& events = context.events;
    // The queued call holds job by copy, the ImportService pointer by value and the EventSink by
    // reference, so the sink must outlive it. When imports is null, only the queued progress event
    // is emitted.
    context.after_answer.push_back([imports, &events, job]() {
        events.emit("import.progress",
            { { "import_id", job.import_id }, { "title", job.title_hint }, { "label", "排队" }, { "origin", job.origin } });
        if (imports)
            imports->enqueue(job);
    });
    return json { { "import_id", job.import_id } };
}

CoreResult<json> documents_list(CoreContext& context, const json& params)
{
    // Only live, shelved documents are listed. The archived flag then picks between the archived
    // and the unarchived ones.
    std::string where = "deleted_at IS NULL AND shelved = 1";
    SqlArgs args;
    where += params["archived"].get<bool>() ? " AND archived = 1" : " AND archived = 0";
    if (params.contains("kind")) {
        where += " AND kind = ?";
        args.push_back(params["kind"].get<std::string>());
    }
    if (params.contains("genre")) {
        where += " AND genre = ?";
        args.push_back(params["genre"].get<std::string>());
    }
    if (params.contains("tags")) {
        // Each tag adds its own EXISTS test, so a document must carry every listed tag. The schema
        // caps the list at k_max_filter_tags conditions.
        for (const auto& tag : params["tags"]) {
            where += " AND EXISTS (SELECT 1 FROM json_each(documents.tags) WHERE json_each.value = ?)";
            args.push_back(tag.get<std::string>());
        }
    }
    if (params.contains("q") && !params["q"].get<std::string>().empty()) {
        where += " AND title LIKE ? ESCAPE '\\'";
        // The search text becomes a LIKE pattern escaped with backslash, matching the ESCAPE
        // clause above. An error from contains_pattern reports the path "/q".
        args.push_back(CORE_TRY(contains_pattern(params["q"].get<std::string>(), "/q")));
    }
    // statuses.at and orders.at below cannot miss, because the schema's one_of limits status and
    // sort to exactly their keys.
    if (params.contains("status")) {
        static const std::map<std::string, std::string> statuses {
            { "unread", " AND opened_at IS NULL" },
            { "reading", " AND opened_at IS NOT NULL AND finished_at IS NULL" },
            { "done", " AND finished_at IS NOT NULL" },
        };
        where += statuses.at(params["status"].get<std::string>());
    }
    // "fit" puts A1 through C2 easiest first and any other level last. Every order ends with
    // created_at and then id DESC, so a fixed offset always lands on the same row.
    static const std::map<std::string, std::string> orders {
        { "fit", "CASE level WHEN 'A1' THEN 1 WHEN 'A2' THEN 2 WHEN 'B1' THEN 3 WHEN 'B2' THEN 4 WHEN 'C1' THEN 5 "
                 "WHEN 'C2' THEN 6 ELSE 7 END, created_at DESC" },
        { "opened", "opened_at DESC NULLS LAST, created_at DESC" },
        { "added", "created_at DESC" },
        { "progress", "progress DESC, created_at DESC" },
        { "minutes", "minutes ASC, created_at DESC" },
    };
    std::string order = orders.at(params["sort"].get<std::string>());
    long long limit = params["limit"].get<long long>();
    // The cursor is a decimal offset. Non-numeric text reads as 0 through atoll, and a negative
    // value is raised to 0: "abc" and "-5" both start at the first row.
    long long offset = params.contains("cursor") ? std::max(0LL, std::atoll(params["cursor"].get<std::string>().c_str())) : 0;

    // The total uses the same filter and arguments as the page query, so it counts matches and not
    // just the rows on this page.
    json total = CORE_TRY(context.database.scalar("SELECT count(*) FROM documents WHERE " + where, args));
    SqlArgs page_args = args;
    page_args.push_back(limit);
    page_args.push_back(offset);
    auto rows = CORE_TRY(context.database.query(std::string("SELECT ") + k_document_summary_columns
            + " FROM documents WHERE " + where + " ORDER BY " + order + ", id DESC LIMIT ? OFFSET ?",
        page_args));
    json items = json::array();
    for (const auto& row : rows)
        items.push_back(document_summary(row));
    json result = { { "items", items }, { "total", total } };
    // A next cursor is given only while rows remain. With a total of 45 and a limit of 20, offset
    // 20 answers cursor "40", and offset 40 returns 5 rows and no cursor.
    if (offset + static_cast<long long>(rows.size()) < total.get<long long>())
        result["cursor"] = std::to_string(offset + static_cast<long long>(rows.size()));
    return result;
}

CoreResult<json> documents_get(CoreContext& context, const json& params)
{
    auto row = CORE_TRY(context.database.query_one(std::string("SELECT ") + k_document_summary_columns
            + ", content FROM documents WHERE id = ? AND deleted_at IS NULL",
        { params["id"].get<std::string>() }));
    if (!row)
        return not_found("找不到这篇文章");
    json document = document_summary(*row);
    // Content is added only here; list answers carry the summary columns alone.
    document["content"] = (*row)["content"];
    return document;
}

// Records an opening of the reader: progress, reading time of today, and finished at the end.
CoreResult<json> documents_progress(CoreContext& context, const json& params)
{
    Database& database = context.database;
    std::string id = params["id"].get<std::string>();
    return database.transaction([&]() -> CoreResult<json> {
        auto row = CORE_TRY(database.query_one("SELECT progress FROM documents WHERE id = ? AND deleted_at IS NULL", { id }));
        if (!row)
            return not_found("找不到这篇文章");
        std::int64_t now = now_ms();
        // When progress is omitted, the stored value is written back, so a call with only read_ms
        // still stamps opened_at and updated_at.
        double progress = params.contains("progress") ? params["progress"].get<double>() : (*row)["progress"].get<double>();
        // finished_at is set the first time progress reaches 1, and coalesce keeps that first
        // time. Falling below 1 later leaves it set.
        CORE_TRY_VOID(database.execute(
            "UPDATE documents SET progress = ?, opened_at = ?, updated_at = ?, "
            "finished_at = CASE WHEN ? >= 1 THEN coalesce(finished_at, ?) ELSE finished_at END WHERE id = ?",
            { progress, now, now, progress, now, id }));
        long long read_ms = params["read_ms"].get<long long>();
        // Reading time accumulates per local date and document: two calls of 30000 ms on one day
        // store 60000, while read_ms of 0 writes nothing.
        if (read_ms > 0) {
            CORE_TRY_VOID(database.execute(
                "INSERT INTO reading_time (date, document_id, ms) VALUES (?, ?, ?) "
                "ON CONFLICT(date, document_id) DO UPDATE SET ms = ms + excluded.ms",
                { local_date(now), id, read_ms }));
        }
        database.changed("documents", json::array({ id }));
        return json { { "ok", true } };
    });
}

} // namespace

void register_document_methods(MethodRegistry& registry)
{
    // Only "type" is required in source. Whether url, text or path must be present depends on the
    // type and is checked in documents_import.
    registry.add("documents.import",
        Schema::object()
            .required("source",
                Schema::object()
                    .required("type", Schema::string().length(1, 40))
                    .optional("url", Schema::string().length(0, 8192))
                    .optional("text", Schema::string().length(0, 5 * 1024 * 1024))
                    .optional("path", Schema::string().length(1, 4096)))
            .optional("hints", Schema::object().optional("title", Schema::string().length(0, 300)))
            .with_default("origin", Schema::string().one_of({ "user", "deeplink" }), "user")
            .with_default("shelve", Schema::boolean(), true),
        documents_import);
    registry.add("documents.list",
        Schema::object()
            .optional("kind", Schema::string())
            .optional("genre", Schema::string())
            .optional("tags", Schema::array(Schema::string()).items(0, k_max_filter_tags))
            .optional("q", Schema::string().length(0, 200))
            .with_default("sort", Schema::string().one_of({ "fit", "opened", "added", "progress", "minutes" }), "added")
            .with_default("archived", Schema::boolean(), false)
            .optional("status", Schema::string().one_of({ "unread", "reading", "done" }))
            .with_default("limit", Schema::integer().range(1, 200), 20)
            .optional("cursor", Schema::string()),
        documents_list);
    registry.add("documents.get", Schema::object().required("id", Schema::string().length(1, 100)), documents_get);
    // read_ms must be a whole number from 0 to one day, 86400000 ms.
    registry.add("documents.progress",
        Schema::object()
            .required("id", Schema::string().length(1, 100))
            .optional("progress", Schema::number().range(0, 1))
            .with_default("read_ms", Schema::integer().range(0, 24LL * 3600 * 1000), 0),
        documents_progress);
}

} // namespace vorn_core
