#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace framework::updater {

// An Ed25519 public key in minisign's form: the key id ties signatures to the key that made them.
struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

// Reads a public key given as the base64 of a minisign public key file (comment line and key line).
vorn::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_of_key_file);

// Checks that `data` carries the signature given as the base64 of a minisign signature file: the
// key id must match, the Ed25519 signature must hold (prehashed "ED" with BLAKE2b-512, or legacy
// "Ed" over the bytes themselves), and so must the signature of the trusted comment, which is returned.
vorn::Result<std::string> verify_minisign(
    const MinisignPublicKey& key, std::string_view base64_of_signature_file, std::string_view data);

} // namespace framework::updater
