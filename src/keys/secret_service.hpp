#pragma once

#include <string>

#include <tl/expected.hpp>

#include "keys/secret_cipher.hpp"
#include "util/result.hpp"

namespace vorn_lib::keys {

// The failure classes of the legacy keychain that callers tell apart.
enum class KeychainFailure { NoHandle, NoSuchItem, Unreachable, Other };

struct KeychainError {
    KeychainFailure kind = KeychainFailure::Other;
    std::string text;
};

// A legacy keychain item: service "app.vorn", account = ref, kept by the Secret Service (libsecret).
// Every operation blocks on D-Bus; run it on the blocking pool.
class KeychainEntry {
public:
    explicit KeychainEntry(std::string ref)
        : m_ref(std::move(ref))
    {
    }
    tl::expected<std::string, KeychainError> password() const;
    tl::expected<void, KeychainError> remove() const;
    // Creates or replaces the item (earlier versions wrote these; tests use it too).
    tl::expected<void, KeychainError> set_password(const std::string& password) const;

private:
    std::string m_ref;
};

tl::expected<KeychainEntry, KeychainError> open_keychain_entry(const std::string& ref);

// The secret store's 32-byte key from the Secret Service, made and kept there on first use. Fails
// when no Secret Service is reachable or its default collection is missing or locked.
vorn::Result<SodiumSecretCipher::Key> load_or_create_store_key();

} // namespace vorn_lib::keys
