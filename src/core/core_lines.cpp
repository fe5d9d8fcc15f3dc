/*
 * Builds the JSON-RPC 2.0 error answers the shell makes itself, and classifies each line the Core
 * writes. Every such answer shares error_answer's shape: code -32000, a data code naming the case,
 * and a message. route_core_line trims the line and parses it with a nesting bound. A string
 * method makes the line an event, a secret request or an unknown request; otherwise a usable id
 * makes it an answer. `trimmed` views the caller's line, so it must not outlive it.
 */
#include "core/core_lines.hpp"

#include "core/text.hpp"
#include "util/bounded_json.hpp"

namespace vorn_lib::core {
namespace {

json error_answer(uint64_t id, std::string_view data_code, std::string_view message)
{
    json error = json::object();
    error["code"] = -32000;
    error["data"] = json::object({ { "code", data_code } });
    error["message"] = message;
    json answer = json::object();
    answer["error"] = std::move(error);
    answer["id"] = id;
    answer["jsonrpc"] = "2.0";
    return answer;
}

} // namespace

json core_error_response(uint64_t id, std::string_view message)
{
    return error_answer(id, "core_exited", message);
}

json busy_response(uint64_t id)
{
    return error_answer(id, "busy", kCoreNotResponding);
}

json main_thread_response(uint64_t id)
{
    return error_answer(id, "main_thread", kCallOnMainThread);
}

json unanswered_response(uint64_t id, const std::optional<std::string>& exit_reason)
{
    // A Core that has ended gives its exit reason instead of busy to a call still waiting at its
    // deadline.
    return exit_reason ? core_error_response(id, *exit_reason) : busy_response(id);
}

CoreLine route_core_line(std::string_view line)
{
    CoreLine routed;
    routed.trimmed = trim_whitespace(line);
    if (routed.trimmed.empty()) {
        routed.kind = CoreLineKind::Blank;
        return routed;
    }
    // A line nested past the bound is skipped like one that is not JSON, before anything copies it.
    json value = vorn::parse_bounded_json(routed.trimmed).value;
    if (value.is_discarded()) {
        routed.kind = CoreLineKind::NotJson;
        return routed;
    }
    if (!value.is_object()) {
        routed.kind = CoreLineKind::Ignored;
        return routed;
    }
    // A method wins over an id: a line carrying both is treated as a request or event, never as an
    // answer.
    if (auto method = value.find("method"); method != value.end() && method->is_string()) {
        routed.method = method->get<std::string>();
        auto params = value.find("params");
        if (routed.method == "event") {
            // params of any type, null included, counts as present.
            if (params == value.end()) {
                routed.kind = CoreLineKind::EventWithoutParams;
                return routed;
            }
            routed.kind = CoreLineKind::Event;
            routed.payload = std::move(*params);
            return routed;
        }
        if (routed.method == "secret.get") {
            routed.kind = CoreLineKind::SecretGet;
            // The id is kept as whatever JSON value it is, and is not checked. A missing or
            // non-string ref leaves `ref` empty.
            if (auto id = value.find("id"); id != value.end())
                routed.request_id = std::move(*id);
            if (params != value.end() && params->is_object()) {
                if (auto ref = params->find("ref"); ref != params->end() && ref->is_string())
                    routed.ref = ref->get<std::string>();
            }
            return routed;
        }
        routed.kind = CoreLineKind::UnknownRequest;
        return routed;
    }
    auto id = value.find("id");
    // Only a non-negative integer written without fraction or exponent ("-0" included); 3.0, 3e0, -1
    // and "3" are not ids.
    bool usable = id != value.end()
        && (id->is_number_unsigned() || (id->is_number_integer() && id->get<int64_t>() >= 0));
    if (!usable) {
        routed.kind = CoreLineKind::Ignored;
        return routed;
    }
    routed.kind = CoreLineKind::Answer;
    // Negative values were rejected above, so reading the id as uint64_t keeps its value.
    routed.answer_id = id->get<uint64_t>();
    routed.payload = std::move(value);
    return routed;
}

} // namespace vorn_lib::core
