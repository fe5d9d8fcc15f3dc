/*
 * Verifies minisign signatures over update packages with libsodium. The public key and the
 * signature both arrive as base64 of a whole minisign file; each is decoded and split into lines,
 * and its payload line is base64-decoded again. verify_minisign checks the algorithm tag and key
 * id, verifies the Ed25519 signature over the data or its BLAKE2b-512 digest, and then verifies
 * the global signature over that signature plus the trusted comment, returning the comment only
 * when both hold.
 */
#include "framework/updater/minisign.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

namespace framework::updater {
namespace {

    constexpr std::string_view untrusted_prefix = "untrusted comment:";
    constexpr std::string_view trusted_prefix = "trusted comment: ";

    // libsodium is initialised once, on first use; the function-local static makes concurrent
    // first calls wait for that single initialisation, and a negative sodium_init result marks
    // failure.
    bool sodium_ready()
    {
        static const bool ready = sodium_init() >= 0;
        return ready;
    }

    std::optional<std::vector<uint8_t>> decode_base64(std::string_view text)
    {
        // Every 4 base64 characters give at most 3 bytes, so this leaves room plus some slack; the
        // vector is cut to the real length afterwards.
        std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
        size_t length = 0;
        const char* end = nullptr;
        // Whitespace in the text is skipped, and the whole text must be consumed, so trailing
        // characters fail instead of being dropped.
        if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                sodium_base64_VARIANT_ORIGINAL)
                != 0
            || end != text.data() + text.size())
            return std::nullopt;
        out.resize(length);
        return out;
    }

    // Splits on newlines and strips a trailing carriage return from each line; a final newline
    // adds no empty line.
    std::vector<std::string_view> lines_of(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            size_t end = text.find('\n');
            auto line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return lines;
    }

    std::string_view as_text(const std::vector<uint8_t>& bytes)
    {
        return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
    }

} // namespace

vorn::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_of_key_file)
{
    auto invalid = vorn::make_error("更新公钥无效");
    auto file = decode_base64(base64_of_key_file);
    if (!file)
        return invalid;
    auto lines = lines_of(as_text(*file));
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return invalid;
    // The key line decodes to the algorithm tag "Ed", the 8-byte key id and the 32-byte key, 42
    // bytes in all.
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 32 || std::memcmp(raw->data(), "Ed", 2) != 0)
        return invalid;
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

vorn::Result<std::string> verify_minisign(
    const MinisignPublicKey& key, std::string_view base64_of_signature_file, std::string_view data)
{
    if (!sodium_ready())
        return vorn::make_error("签名库初始化失败");
    auto malformed = vorn::make_error("更新包签名格式无效");
    auto file = decode_base64(base64_of_signature_file);
    if (!file)
        return malformed;
    auto lines = lines_of(as_text(*file));
    // Four lines are needed: untrusted comment, signature, trusted comment and global signature;
    // lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return malformed;
    auto signature = decode_base64(lines[1]);
    auto global_signature = decode_base64(lines[3]);
    // The signature line holds a 2-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519
    // signature; the global signature is the bare 64 bytes.
    if (!signature || signature->size() != 2 + 8 + crypto_sign_BYTES || !global_signature
        || global_signature->size() != crypto_sign_BYTES)
        return malformed;

    // The tag selects what was signed: "ED" the BLAKE2b digest of the data, "Ed" the data itself;
    // any other tag is refused.
    bool prehashed = std::memcmp(signature->data(), "ED", 2) == 0;
    if (!prehashed && std::memcmp(signature->data(), "Ed", 2) != 0)
        return vorn::make_error("更新包签名算法不受支持");
    // The key id is compared before any signature check, so a package signed with a different key
    // gets its own message.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return vorn::make_error("更新包签名的密钥与配置的公钥不符");

    const uint8_t* ed_signature = signature->data() + 10;
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
    const auto* message = reinterpret_cast<const uint8_t*>(data.data());
    size_t message_length = data.size();
    if (prehashed) {
        // Without a key, crypto_generichash is plain BLAKE2b, and the 64-byte digest is what "ED"
        // signatures cover.
        crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
        message = digest.data();
        message_length = digest.size();
    }
    if (crypto_sign_verify_detached(ed_signature, message, message_length, key.key.data()) != 0)
        return vorn::make_error("更新包签名校验失败");

    auto comment = lines[2].substr(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, which binds the comment to this signature.
    std::vector<uint8_t> signed_comment(ed_signature, ed_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(
            global_signature->data(), signed_comment.data(), signed_comment.size(), key.key.data())
        != 0)
        return vorn::make_error("更新包签名的可信注释校验失败");
    // Reached only after both checks pass, so the returned comment is text the key signed.
    return std::string(comment);
}

} // namespace framework::updater
