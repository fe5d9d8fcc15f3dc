#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vorn_lib::keys {

// Seals secrets before they are written to the store file and opens them again. Safe from any thread.
class SecretCipher {
public:
    virtual ~SecretCipher() = default;
    virtual vorn::Result<std::string> seal(std::string_view text) = 0;
    virtual vorn::Result<std::string> unseal(std::string_view sealed) = 0;
};

// XSalsa20-Poly1305 (libsodium secretbox) under a 32-byte key: base64 of nonce followed by the box.
class SodiumSecretCipher final : public SecretCipher {
public:
    using Key = std::array<uint8_t, 32>;
    explicit SodiumSecretCipher(const Key& key);
    ~SodiumSecretCipher() override;

    vorn::Result<std::string> seal(std::string_view text) override;
    vorn::Result<std::string> unseal(std::string_view sealed) override;

private:
    Key m_key;
};

// The process-wide cipher slot: empty at start, fillable at most once. Returns whether this call filled it.
bool fill_secret_cipher(std::shared_ptr<SecretCipher> cipher);
// The cipher, or null while the slot is empty.
std::shared_ptr<SecretCipher> secret_cipher();

// Once per process: when a Secret Service with an unlocked default collection is reachable, fills the
// slot with the store's key kept there (a random key is made and kept on first use). Without one the
// slot stays empty and values stay plain. Blocks on D-Bus the first time; call it off the main thread.
void prepare_secret_cipher();

} // namespace vorn_lib::keys
