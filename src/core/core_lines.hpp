#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/guarded.hpp"
#include "util/unique_fd.hpp"
#include "util/json.hpp"

namespace vorn_lib::core {

using vorn::UniqueFd;

using vorn::json;

inline constexpr std::string_view kCoreRestarting = "Vorn Core 正在重启";
inline constexpr std::string_view kCoreExited = "Vorn Core 已退出";
inline constexpr std::string_view kCoreStopped = "Vorn Core 已停止";
inline constexpr std::string_view kCoreNotResponding = "Vorn Core 没有回应";
inline constexpr std::string_view kCoreCrashed = "Vorn Core 异常退出";
inline constexpr std::string_view kCallOnMainThread = "不能在主线程上等待 Vorn Core 的回答";

// The shell-made answer for a Core that is gone: code -32000, data code "core_exited".
json core_error_response(uint64_t id, std::string_view message);
// The shell-made answer for a call whose time-out passed: code -32000, data code "busy".
json busy_response(uint64_t id);
// The shell-made answer for a call that would block the main thread: data code "main_thread".
json main_thread_response(uint64_t id);
// The answer of a call that saw no answer by its deadline: the exit reason when the Core has ended,
// else busy.
json unanswered_response(uint64_t id, const std::optional<std::string>& exit_reason);

// What one line of the Core's standard output asks of the shell.
enum class CoreLineKind {
    Blank,            // empty after trimming: skipped silently
    NotJson,          // not JSON, or nested too deep: warned about, skipped
    Event,            // relay `payload` as core_event
    EventWithoutParams, // nothing relayed
    SecretGet,        // answer `request_id` with the secret of `ref`
    UnknownRequest,   // warned about with `method`
    Answer,           // deliver `payload` to the call waiting under `answer_id`
    Ignored,          // not an object, or an answer without a usable id
};

struct CoreLine {
    CoreLineKind kind = CoreLineKind::Ignored;
    std::string_view trimmed;
    json payload;
    json request_id;
    std::string ref;
    std::string method;
    uint64_t answer_id = 0;
};

// Parses and classifies one line (already checked to be valid UTF-8). Pure: no effects.
CoreLine route_core_line(std::string_view line);

} // namespace vorn_lib::core
