/*
 * Implements secretbox sealing and the process-wide cipher slot. seal writes a random nonce
 * followed by the tagged box and base64-encodes both; unseal reverses this and fails on bad
 * base64, short input or a failed tag check. prepare_secret_cipher fetches the store key from the
 * Secret Service once and fills the slot, and secret_cipher hands out the slot's cipher under its
 * mutex.
 */
#include "keys/secret_cipher.hpp"

#include <mutex>
#include <vector>

#include <sodium.h>

#include "framework/log.hpp"
#include "keys/secret_service.hpp"

namespace vorn_lib::keys {
namespace {

struct CipherSlot {
    std::mutex mutex;
    std::shared_ptr<SecretCipher> cipher;
    // Kept apart from cipher, so a filling with null still counts and any second fill is refused.
    bool filled = false;
};

CipherSlot& cipher_slot()
{
    static CipherSlot slot;
    return slot;
}

std::string to_base64(const uint8_t* bytes, size_t size)
{
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length includes the terminating NUL, so the string is cut back to the text
    // before it.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

vorn::Result<std::vector<uint8_t>> from_base64(std::string_view text)
{
    // Decoded data is never longer than its base64 text, so this size is enough; length receives
    // the real count.
    std::vector<uint8_t> bytes(text.size());
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return vorn::make_error("密文格式不对");
    bytes.resize(length);
    return bytes;
}

} // namespace

SodiumSecretCipher::SodiumSecretCipher(const Key& key)
    : m_key(key)
{
}

SodiumSecretCipher::~SodiumSecretCipher()
{
    sodium_memzero(m_key.data(), m_key.size());
}

vorn::Result<std::string> SodiumSecretCipher::seal(std::string_view text)
{
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0)
        return vorn::make_error("加密库初始化失败");
    // Example: a 5-byte text needs 24 nonce + 16 tag + 5 = 45 bytes.
    std::vector<uint8_t> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const uint8_t*>(text.data()),
        text.size(), out.data(), m_key.data());
    return to_base64(out.data(), out.size());
}

vorn::Result<std::string> SodiumSecretCipher::unseal(std::string_view sealed)
{
    if (sodium_init() < 0)
        return vorn::make_error("加密库初始化失败");
    auto bytes = VORN_TRY(from_base64(sealed));
    if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return vorn::make_error("密文太短");
    std::string text(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(text.data()), bytes.data() + crypto_secretbox_NONCEBYTES,
            bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), m_key.data())
        != 0)
        return vorn::make_error("密文校验失败");
    return text;
}

bool fill_secret_cipher(std::shared_ptr<SecretCipher> cipher)
{
    auto& slot = cipher_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.filled)
        return false;
    slot.cipher = std::move(cipher);
    slot.filled = true;
    return true;
}

std::shared_ptr<SecretCipher> secret_cipher()
{
    auto& slot = cipher_slot();
    std::lock_guard lock(slot.mutex);
    return slot.cipher;
}

void prepare_secret_cipher()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A cipher already placed by fill_secret_cipher is kept.
        if (secret_cipher())
            return;
        auto key = load_or_create_store_key();
        if (!key) {
            framework::logger("vorn_lib::keys")->info("系统密钥服务不可用，密钥以明文保存在仅本人可读的文件里：{}", key.error());
            return;
        }
        fill_secret_cipher(std::make_shared<SodiumSecretCipher>(*key));
        // The local key copy is wiped once the cipher holds its own.
        sodium_memzero(key->data(), key->size());
    });
}

} // namespace vorn_lib::keys
