/*
 * Answers status, backup, path registration, undo, ping, profile and settings calls against the
 * shared database and host. Status picks the model to report for each LLM tier from the providers
 * in default-first order. Settings are stored as JSON text per key and parsed back on read; writes
 * run in one transaction and announce the changed keys. Backup and undo pass the request to
 * write_backup and undo_write.
 */
#include "system/system_methods.hpp"

#include "kernel/clock.hpp"
#include "kernel/undo_journal.hpp"
#include "system/backup.hpp"
#include "util/bounded_json.hpp"

namespace vorn_core {

namespace {

CoreResult<json> system_status(CoreContext& context, const json&)
{
    auto providers = CORE_TRY(context.database.query(
        "SELECT kind, tier, model FROM providers WHERE deleted_at IS NULL AND kind IN ('llm', 'asr') "
        "ORDER BY is_default DESC, created_at ASC, rowid ASC"));
    json models = json::object();
    // Stops at the first provider of the kind (and tier, when given) in query order. If that
    // provider has no model, the answer is nullopt even when a later provider of the same tier has
    // one.
    auto first_model = [&](const std::string& kind, const std::string& tier) -> std::optional<std::string> {
        for (const auto& row : providers) {
            if (row["kind"] != kind || (!tier.empty() && row["tier"] != tier))
                continue;
            if (row["model"].is_string() && !row["model"].get<std::string>().empty())
                return row["model"].get<std::string>();
            return std::nullopt;
        }
        return std::nullopt;
    };
    auto fast = first_model("llm", "fast");
    auto deep = first_model("llm", "deep");
    if (fast)
        models["fast"] = *fast;
    if (deep)
        models["deep"] = *deep;
    // The models entry counts as ok when either LLM tier has a model.
    models["ok"] = fast.has_value() || deep.has_value();
    // This host cannot transcribe audio, so "asr" stays out.
    return json { { "version", context.host.version() }, { "db_path", context.host.database_path().string() },
        { "offline", context.host.offline() }, { "models", models } };
}

CoreResult<json> system_backup(CoreContext& context, const json& params)
{
    return write_backup(context.database, context.host, params["reason"].get<std::string>());
}

CoreResult<json> system_register_paths(CoreContext& context, const json& params)
{
    context.host.register_paths(params["paths"].get<std::vector<std::string>>());
    return json { { "ok", true } };
}

CoreResult<json> system_undo(CoreContext& context, const json& params)
{
    return undo_write(context.database, params["undo_id"].get<std::string>());
}

CoreResult<json> profile_get(CoreContext& context, const json&)
{
    // The profile is the single row with id '1'.
    auto row = CORE_TRY(context.database.query_one(
        "SELECT display_name, interests, daily_goal_minutes, daily_new_cards, desired_retention, assistant_prefs "
        "FROM profile WHERE id = '1'"));
    if (!row)
        return not_found("还没有用户档案");
    // Stored JSON that parses to the wrong shape is replaced by an empty array or object, so the
    // reply always has the expected types.
    json interests = vorn::parse_bounded_json((*row)["interests"].get<std::string>()).value;
    json prefs = vorn::parse_bounded_json((*row)["assistant_prefs"].get<std::string>()).value;
    if (!interests.is_array())
        interests = json::array();
    if (!prefs.is_object())
        prefs = json::object();
    // Only nickname and permission leave assistant_prefs; permission is "ask" when unset.
    json assistant = { { "nickname", prefs.value("nickname", json(nullptr)) },
        { "permission", prefs.value("permission", json("ask")) } };
    return json { { "display_name", (*row)["display_name"] }, { "interests", interests },
        { "daily_goal_minutes", (*row)["daily_goal_minutes"] }, { "daily_new_cards", (*row)["daily_new_cards"] },
        { "desired_retention", (*row)["desired_retention"] }, { "assistant_prefs", assistant } };
}

// Settings hold JSON text. A non-string stored value, or text that fails to parse, reads back as
// null.
json parsed_setting(const json& stored)
{
    if (!stored.is_string())
        return nullptr;
    json value = vorn::parse_bounded_json(stored.get<std::string>()).value;
    return value.is_discarded() ? json(nullptr) : value;
}

CoreResult<json> settings_get(CoreContext& context, const json& params)
{
    json result = json::object();
    // With keys, only keys that exist appear in the result; unknown keys are left out rather than
    // set to null.
    if (params.contains("keys")) {
        for (const auto& key : params["keys"]) {
            auto row = CORE_TRY(context.database.query_one("SELECT value FROM settings WHERE key = ?", { key.get<std::string>() }));
            if (row)
                result[key.get<std::string>()] = parsed_setting((*row)["value"]);
        }
        return result;
    }
    auto rows = CORE_TRY(context.database.query(
        "SELECT key, value FROM settings WHERE substr(key, 1, 17) <> 'practice.pending.' ORDER BY key"));
    for (const auto& row : rows)
        result[row["key"].get<std::string>()] = parsed_setting(row["value"]);
    return result;
}

CoreResult<json> settings_set(CoreContext& context, const json& params)
{
    const json& values = params["values"];
    for (const auto& [key, value] : values.items()) {
        // All keys are checked before the transaction, so one bad key leaves every setting
        // unchanged.
        if (key.empty() || key.size() > 200)
            return invalid_params("/values", "设置项的名字应为 1 到 200 个字符");
    }
    return context.database.transaction([&]() -> CoreResult<json> {
        json keys = json::array();
        std::int64_t now = now_ms();
        for (const auto& [key, value] : values.items()) {
            // null removes the setting, so its default applies again.
            if (value.is_null())
                CORE_TRY_VOID(context.database.execute("DELETE FROM settings WHERE key = ?", { key }));
            else
                CORE_TRY_VOID(context.database.execute(
                    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                    { key, vorn::dump_json(value), now }));
            // Removed and written keys alike are reported as changed.
            keys.push_back(key);
        }
        // An empty values object still answers ok, but announces nothing.
        if (!keys.empty())
            context.database.changed("settings", keys);
        return json { { "ok", true } };
    });
}

} // namespace

void register_system_methods(MethodRegistry& registry)
{
    registry.add("system.status", Schema::object(), system_status);
    registry.add("system.backup",
        Schema::object().with_default("reason",
            Schema::string().one_of({ "manual", "before_reset", "before_restore", "before_update" }), "manual"),
        system_backup);
    registry.add("system.registerPaths", Schema::object().required("paths", Schema::array(Schema::string())),
        system_register_paths);
    registry.add("system.undo", Schema::object().required("undo_id", Schema::string().length(1, 100)), system_undo);
    registry.add("system.ping", Schema::object(), [](CoreContext&, const json&) -> CoreResult<json> {
        return json { { "pong", true } };
    });
}

void register_profile_methods(MethodRegistry& registry)
{
    registry.add("profile.get", Schema::object(), profile_get);
    registry.add("settings.get", Schema::object().optional("keys", Schema::array(Schema::string())), settings_get);
    registry.add("settings.set", Schema::object().required("values", Schema::object()), settings_set);
}

} // namespace vorn_core
