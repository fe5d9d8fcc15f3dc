#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::keys {

// Removes the legacy keychain item of the ref; an unreachable keychain or a missing item is success.
vorn::Result<void> delete_legacy_keychain_item(const std::string& ref);

// The secret answered to the Core for a ref, or nothing: from the store (sealing a plain value when a
// cipher is available), else moved over from the legacy keychain. Every failure is nothing.
std::optional<std::string> secret_for_core(const std::string& ref);

// Answers one `secret.get` of the Core of the given generation with {"secret": text or null}; the
// answer is dropped when that Core is no longer the running one. Runs on the blocking pool.
void answer_secret_get(framework::AppHandle& app, const vorn::json& id, const std::string& ref, uint64_t generation);

} // namespace vorn_lib::keys
