#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "keys/secrets_json.hpp"
#include "util/result.hpp"

namespace vorn_lib::keys {

inline constexpr std::string_view kStoreNotInitialised = "密钥存储还没初始化";
inline constexpr std::string_view kSealedPrefix = "ks1:";

// The secret store: "secrets.json" in the key directory, a JSON object of ref to stored value. Every
// operation reads the file afresh; every change rewrites it whole through a temporary file that is
// flushed to the medium before one rename, so a reader never sees half a file and a failed save
// never changes the existing one.

// Sets the key directory once; later calls change nothing. Returns whether this call set it.
bool set_key_directory(std::filesystem::path directory);
// The key directory joined with "secrets.json", or "密钥存储还没初始化".
vorn::Result<std::filesystem::path> key_store_path();

// The process-wide key-store lock: held around every load-change-save and every lookup. Take it
// alone; release it before any other lock or event.
std::mutex& key_store_mutex();

// Missing file: empty map. Unreadable: "读取密钥文件失败：{}". Not an object of strings: "密钥文件已损坏：{}".
vorn::Result<SecretMap> load_secrets(const std::filesystem::path& path);
// Writes the map in its written form through "secrets.{pid}.{n}.tmp" (0600, fsync, rename, fsync of
// the directory). The error is the I/O error's text; the old file is then unchanged.
vorn::Result<void> save_secrets(const std::filesystem::path& path, const SecretMap& secrets);

// The value to store for a secret: sealed ("ks1:" + seal) when a cipher is available, else plain.
vorn::Result<std::string> seal_secret(const std::string& secret);
// Whether a stored value is in sealed form.
bool is_sealed(std::string_view value);

// Stores the secret under the ref (load, seal, put, save under the key-store lock).
vorn::Result<void> keystore_set(const std::string& ref, const std::string& secret);
// Removes the ref from the store under the key-store lock (a missing ref still rewrites the file).
vorn::Result<void> keystore_delete(const std::string& ref);

} // namespace vorn_lib::keys
