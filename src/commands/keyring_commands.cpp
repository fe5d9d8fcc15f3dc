/*
 * Implements the two keyring commands over the key store and the legacy keychain: set writes the
 * store and then clears the keychain item, while delete clears the store first and the keychain
 * second.
 */
#include "commands/keyring_commands.hpp"

#include <mutex>

#include "commands/legacy_keychain_call.hpp"
#include "keys/key_store.hpp"

namespace vorn_lib::commands {
namespace {

vorn::Result<void> remove_stored_entry(const std::string& ref)
{
    // Held across load, erase and save, so no other holder of this mutex can write the file
    // between the read and the write.
    std::lock_guard lock(keys::key_store_mutex());
    auto path = VORN_TRY(keys::key_store_path());
    auto secrets = VORN_TRY(keys::load_secrets(path));
    if (secrets.erase(ref) == 0)
        return {};
    return keys::save_secrets(path, secrets);
}

} // namespace

vorn::Result<vorn::json> keyring_set_command(const std::string& ref, const std::string& secret)
{
    if (ref.empty() || secret.empty())
        return vorn::make_error("引用名和密钥不能为空");
    VORN_TRY_VOID(keys::keystore_set(ref, secret));
    (void)delete_legacy_keychain_entry(ref);
    return vorn::json { { "ok", true } };
}

vorn::Result<vorn::json> keyring_delete_command(const std::string& ref)
{
    VORN_TRY_VOID(remove_stored_entry(ref));
    VORN_TRY_VOID(delete_legacy_keychain_entry(ref));
    return vorn::json { { "ok", true } };
}

} // namespace vorn_lib::commands
