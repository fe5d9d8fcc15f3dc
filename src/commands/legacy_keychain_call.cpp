#include "commands/legacy_keychain_call.hpp"

#if __has_include("keys/legacy_keychain.hpp")
#include "keys/legacy_keychain.hpp"
#define VORN_HAS_LEGACY_KEYCHAIN 1
#endif

namespace vorn_lib::commands {

vorn::Result<void> delete_legacy_keychain_entry(const std::string& ref)
{
#ifdef VORN_HAS_LEGACY_KEYCHAIN
    return keys::delete_legacy_keychain_item(ref);
#else
    // LEAD: wire keys::delete_legacy_keychain_item here once the secret store's keychain layer lands.
    (void)ref;
    return {};
#endif
}

} // namespace vorn_lib::commands
