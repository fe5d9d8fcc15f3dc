/*
 * Answers the four provider calls for configured model services: listing, saving, soft-deleting
 * and testing a connection. Rows in the providers table are hidden rather than removed: reads skip
 * rows whose deleted_at is set, and list and save reply with the same column set through
 * provider_view. Save and delete run in a transaction and call database.changed with the affected
 * id. The test call first reads the row on the calling thread. It then does the key lookup and the
 * HTTP request either inline or on a background thread, and answers through the reply callback.
 */
#include "system/provider_methods.hpp"

#include <atomic>

#include "host/background.hpp"
#include "kernel/clock.hpp"
#include "library/http_fetch.hpp"

namespace vorn_core {

namespace {

// Each test holds a thread for up to its network time-out; more at once than a learner starts are refused.
const char* const k_too_many_tests = "同时测试的模型服务太多了，请等前面的测试结束再试";

// Shared by providers.list and providers.save, so both reply with the same fields.
const char* const k_provider_columns
    = "id, kind, name, protocol, base_url, model, tier, is_default, secret_ref, created_at, updated_at";

// Copies the row and turns the stored is_default number into a boolean: 1 becomes true, and 0 or a
// non-number such as null becomes false.
json provider_view(const json& row)
{
    json view = row;
    view["is_default"] = row["is_default"].is_number() && row["is_default"].get<long long>() != 0;
    return view;
}

CoreResult<json> providers_list(CoreContext& context, const json&)
{
    // Default providers come first, then the oldest; rowid breaks ties between rows created in the
    // same millisecond.
    auto rows = CORE_TRY(context.database.query(std::string("SELECT ") + k_provider_columns
        + " FROM providers WHERE deleted_at IS NULL ORDER BY is_default DESC, created_at ASC, rowid ASC"));
    json items = json::array();
    for (const auto& row : rows)
        items.push_back(provider_view(row));
    return json { { "items", items } };
}

CoreResult<json> providers_save(CoreContext& context, const json& params)
{
    Database& database = context.database;
    // The schema gives base_url a default of "", so the field is always a string here; an empty
    // URL is allowed and skips the URL check.
    const std::string& base_url = params["base_url"].get_ref<const std::string&>();
    if (!base_url.empty() && !is_web_url(base_url))
        return invalid_params("/base_url", "应为 http 或 https 开头的网址");
    return database.transaction([&]() -> CoreResult<json> {
        std::int64_t now = now_ms();
        // A missing id means a new row with a fresh UUIDv7; the existence check runs inside the
        // transaction so the choice between INSERT and UPDATE sees a consistent table.
        std::string id = params.contains("id") ? params["id"].get<std::string>() : new_uuid_v7();
        auto existing = CORE_TRY(database.scalar("SELECT 1 FROM providers WHERE id = ? AND deleted_at IS NULL", { id }));
        // A caller-supplied id that matches no live row is refused, so clients cannot create rows
        // with ids of their own choosing or revive deleted ones.
        if (params.contains("id") && existing.is_null())
            return not_found("找不到这个模型服务");
        // The order matches the UPDATE placeholders: eight fields, then updated_at, then the id in
        // the WHERE clause. The INSERT reuses the first eight and passes now twice, for created_at
        // and updated_at.
        SqlArgs values { params["kind"].get<std::string>(), params["name"].get<std::string>(),
            params["protocol"].get<std::string>(), base_url, SqlValue::from_json(params.value("model", json(nullptr))),
            SqlValue::from_json(params.value("tier", json(nullptr))), params["is_default"].get<bool>(),
            SqlValue::from_json(params.value("secret_ref", json(nullptr))), now, id };
        if (existing.is_null())
            CORE_TRY_VOID(database.execute("INSERT INTO providers (kind, name, protocol, base_url, model, tier, is_default, "
                                           "secret_ref, created_at, updated_at, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                { values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], now, now, id }));
        else
            CORE_TRY_VOID(database.execute("UPDATE providers SET kind = ?, name = ?, protocol = ?, base_url = ?, model = ?, "
                                           "tier = ?, is_default = ?, secret_ref = ?, updated_at = ? WHERE id = ?",
                values));
        database.changed("providers", json::array({ id }));
        auto row = CORE_TRY(database.query_one(std::string("SELECT ") + k_provider_columns + " FROM providers WHERE id = ?", { id }));
        // The row is read back so the reply has stored values such as created_at.
        return provider_view(row.value_or(json::object()));
    });
}

CoreResult<json> providers_delete(CoreContext& context, const json& params)
{
    Database& database = context.database;
    std::string id = params["id"].get<std::string>();
    return database.transaction([&]() -> CoreResult<json> {
        // Only live rows match, so deleting an unknown or already deleted id changes nothing and
        // falls through to not_found below.
        CORE_TRY_VOID(database.execute("UPDATE providers SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
            { now_ms(), now_ms(), id }));
        if (database.changes() == 0)
            return not_found("找不到这个模型服务");
        database.changed("providers", json::array({ id }));
        return json { { "ok", true } };
    });
}

// Asks the shell for the provider's key (off the database queue, since the answer comes through stdin)
// and then lists the service's models with it. The key never leaves this function but in the header.
void providers_test(CoreContext& context, const json& params, Reply reply)
{
    // The lookup runs before any thread is spawned; a query error or a missing row is answered at
    // once as an error.
    auto row = context.database.query_one(
        "SELECT name, protocol, base_url, secret_ref FROM providers WHERE id = ? AND deleted_at IS NULL",
        { params["id"].get<std::string>() });
    if (!row)
        return reply(tl::unexpected(row.error()));
    if (!*row)
        return reply(not_found("找不到这个模型服务"));
    json provider = **row;
    Host& host = context.host;
    // Captures the provider row and the reply by value, so the work can outlive this call when it
    // runs on a background thread.
    auto work = [provider, &host, reply]() {
        std::string protocol = provider["protocol"].is_string() ? provider["protocol"].get<std::string>() : "";
        std::string reference = provider["secret_ref"].is_string() ? provider["secret_ref"].get<std::string>() : "";
        std::optional<std::string> key;
        // Ollama is contacted without a key. Other protocols need a secret_ref that the host
        // resolves; if it is missing, the test answers ok false instead of an error.
        if (protocol != "ollama") {
            if (!reference.empty())
                key = host.get_secret(reference);
            if (!key)
                return reply(json { { "ok", false }, { "error", "还没有填 API Key" } });
        }
        std::string base_url = provider["base_url"].is_string() ? provider["base_url"].get<std::string>() : "";
        while (!base_url.empty() && base_url.back() == '/')
            base_url.pop_back();
        HttpRequest request;
        request.url = base_url + (protocol == "ollama" ? "/api/tags" : "/models");
        request.timeout_seconds = 20;
        request.max_bytes = 4 * 1024 * 1024;
        if (key)
            request.headers.push_back("Authorization: Bearer " + *key);
        // Nothing sets this flag, so the request ends only on completion or after the 20-second
        // time-out.
        std::atomic<bool> cancel { false };
        auto response = http_get(request, cancel);
        if (!response)
            return reply(json { { "ok", false }, { "error", "连接失败：" + response.error() } });
        // Any status of 400 or above counts as failure; the response body is not inspected.
        if (response->status >= 400)
            return reply(json { { "ok", false }, { "error", "服务回应 HTTP " + std::to_string(response->status) } });
        reply(json { { "ok", true } });
    };
    // Without a background runner, the test blocks the caller until the request finishes.
    if (!context.background)
        return work();
    if (!context.background->spawn(std::move(work)))
        reply(json { { "ok", false }, { "error", k_too_many_tests } });
}

} // namespace

// Schema defaults fill protocol, base_url and is_default, so providers_save reads them without
// presence checks.
void register_provider_methods(MethodRegistry& registry)
{
    registry.add("providers.list", Schema::object(), providers_list);
    registry.add("providers.save",
        Schema::object()
            .optional("id", Schema::string().length(1, 100))
            .required("kind", Schema::string().one_of({ "llm", "asr" }))
            .required("name", Schema::string().length(1, 100))
            .with_default("protocol", Schema::string().one_of({ "openai", "anthropic", "deepseek", "ollama" }), "openai")
            .with_default("base_url", Schema::string().length(0, 2048), "")
            .optional("model", Schema::string().length(0, 200))
            .optional("tier", Schema::string().one_of({ "fast", "deep" }))
            .with_default("is_default", Schema::boolean(), false)
            .optional("secret_ref", Schema::string().length(0, 200)),
        providers_save);
    registry.add("providers.delete", Schema::object().required("id", Schema::string().length(1, 100)), providers_delete);
    // Registered as deferred: the handler answers through the Reply callback instead of returning
    // a result.
    registry.add_deferred("providers.test", Schema::object().required("id", Schema::string().length(1, 100)), providers_test);
}

} // namespace vorn_core
