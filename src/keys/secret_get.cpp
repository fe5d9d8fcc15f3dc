/*
 * Answers the Core's secret requests. secret_for_core prepares the cipher, then looks the ref up
 * in the store under the key-store lock. Only when the store works but lacks the ref does it move
 * a legacy keychain item into the store, deleting the keychain copy after the store holds it.
 * answer_secret_get wraps the outcome in a JSON-RPC result and writes it to the Core of the given
 * generation.
 */
#include "keys/secret_get.hpp"

#include "core/core_process.hpp"
#include "framework/log.hpp"
#include "keys/key_store.hpp"
#include "keys/secret_cipher.hpp"
#include "keys/secret_service.hpp"

namespace vorn_lib::keys {
namespace {

auto keychain_log()
{
    return framework::logger("vorn_lib::keys::keychain");
}

enum class Lookup { Found, NotFound, Failed };

// The store step, under the key-store lock.
Lookup look_up_in_store(const std::string& ref, std::optional<std::string>& secret)
{
    // The lock covers the load, the possible resealing and its save, so no other change can come
    // between them.
    std::lock_guard lock(key_store_mutex());
    auto path = key_store_path();
    if (!path)
        return Lookup::Failed;
    auto secrets = load_secrets(*path);
    if (!secrets)
        return Lookup::Failed;
    auto found = secrets->find(ref);
    if (found == secrets->end())
        return Lookup::NotFound;
    auto cipher = secret_cipher();
    const std::string& value = found->second;
    // A sealed value found while there is no cipher, or one that fails to open, is still Found
    // with no secret, so null is answered and the keychain is not asked.
    if (is_sealed(value)) {
        if (!cipher)
            return Lookup::Found;
        auto opened = cipher->unseal(std::string_view(value).substr(kSealedPrefix.size()));
        if (opened)
            secret = std::move(*opened);
        return Lookup::Found;
    }
    secret = value;
    // A plain value left from a time without a cipher is sealed now; failures leave it plain.
    if (cipher) {
        if (auto sealed = cipher->seal(value)) {
            found->second = std::string(kSealedPrefix) + *sealed;
            // The result of the save is dropped; the plain secret is already taken, so a failed
            // reseal still answers.
            [[maybe_unused]] auto ignored = save_secrets(*path, *secrets);
        }
    }
    return Lookup::Found;
}

std::optional<std::string> migrate_from_keychain(const std::string& ref)
{
    auto entry = open_keychain_entry(ref);
    if (!entry) {
        keychain_log()->warn("系统钥匙串不可用，跳过旧密钥迁移：{}", entry.error().text);
        return std::nullopt;
    }
    auto password = entry->password();
    if (!password) {
        // A missing item is not logged; only an unreachable keychain is.
        if (password.error().kind == KeychainFailure::Unreachable)
            keychain_log()->warn("系统钥匙串不可访问，跳过旧密钥迁移：{}", password.error().text);
        return std::nullopt;
    }
    // The legacy item is deleted only after the store holds the secret, so a failed store leaves
    // it for the next request.
    if (!keystore_set(ref, *password))
        return std::nullopt;
    [[maybe_unused]] auto ignored = delete_legacy_keychain_item(ref);
    return std::move(*password);
}

} // namespace

vorn::Result<void> delete_legacy_keychain_item(const std::string& ref)
{
    auto entry = open_keychain_entry(ref);
    if (!entry) {
        keychain_log()->warn("系统钥匙串不可用，跳过清理旧条目：{}", entry.error().text);
        return {};
    }
    auto removed = entry->remove();
    if (removed)
        return {};
    switch (removed.error().kind) {
    case KeychainFailure::NoSuchItem:
        return {};
    case KeychainFailure::Unreachable:
    case KeychainFailure::NoHandle:
        keychain_log()->warn("系统钥匙串不可访问，跳过删除旧条目：{}", removed.error().text);
        return {};
    case KeychainFailure::Other:
        break;
    }
    return vorn::make_error("删除钥匙串条目失败：" + removed.error().text);
}

std::optional<std::string> secret_for_core(const std::string& ref)
{
    prepare_secret_cipher();
    std::optional<std::string> secret;
    switch (look_up_in_store(ref, secret)) {
    case Lookup::Found:
        return secret;
    case Lookup::Failed:
        return std::nullopt;
    case Lookup::NotFound:
        break;
    }
    return migrate_from_keychain(ref);
}

void answer_secret_get(framework::AppHandle& app, const vorn::json& id, const std::string& ref, uint64_t generation)
{
    auto secret = secret_for_core(ref);
    vorn::json result = vorn::json::object();
    // Example: id 7 with nothing found gives {"id":7,"jsonrpc":"2.0","result":{"secret":null}}.
    result["secret"] = secret ? vorn::json(*secret) : vorn::json(nullptr);
    vorn::json answer = vorn::json::object();
    answer["id"] = id;
    answer["jsonrpc"] = "2.0";
    answer["result"] = std::move(result);
    auto core = app.try_state<core::CoreProcess>();
    // With no Core state the answer is not sent.
    if (!core)
        return;
    // A Core that stops reading holds this task no longer than a call of its own would wait.
    core->write_line(generation, vorn::dump_json(answer), std::chrono::steady_clock::now() + std::chrono::seconds(60));
}

} // namespace vorn_lib::keys
