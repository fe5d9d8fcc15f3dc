#pragma once

#include <string>

#include "util/result.hpp"

namespace vorn_lib::commands {

// Deletes the legacy keychain item of a ref (absent counts as deleted); "删除钥匙串条目失败：{}" on
// failure. Forwards to the secret store's keychain layer.
vorn::Result<void> delete_legacy_keychain_entry(const std::string& ref);

} // namespace vorn_lib::commands
