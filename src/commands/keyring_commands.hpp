#pragma once

#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// Stores a secret under its ref: {"ok":true}, "引用名和密钥不能为空", or the store's error. The legacy
// keychain item is deleted afterwards and its failure ignored. No command reads a secret back.
vorn::Result<vorn::json> keyring_set_command(const std::string& ref, const std::string& secret);

// Removes the ref from the store (nothing is written when it is absent), then its legacy keychain
// item; a keychain failure is reported although the store entry is gone.
vorn::Result<vorn::json> keyring_delete_command(const std::string& ref);

} // namespace vorn_lib::commands
