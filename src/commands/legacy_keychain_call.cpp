/*
 * A thin command-layer wrapper over the secret store's legacy keychain deletion.
 */
#include "commands/legacy_keychain_call.hpp"

#include "keys/secret_get.hpp"

namespace vorn_lib::commands {

vorn::Result<void> delete_legacy_keychain_entry(const std::string& ref)
{
    return keys::delete_legacy_keychain_item(ref);
}

} // namespace vorn_lib::commands
