/*
 * Maps a CoreError's symbolic code to its JSON-RPC number and builds the error object of a failed
 * answer. echoed_text shortens request values that messages quote.
 */
#include "kernel/core_error.hpp"

#include <map>

namespace vorn_core {

int CoreError::rpc_code() const
{
    static const std::map<std::string, int> numbers {
        { "not_found", -32001 },
        { "conflict", -32002 },
        { "permission_denied", -32003 },
        { "model_unavailable", -32004 },
        { "offline", -32006 },
        { "invalid_source", -32007 },
        { "busy", -32008 },
        { "invalid_params", -32602 },
        { "internal", -32603 },
        { "parse_error", -32700 },
        { "invalid_request", -32600 },
    };
    auto found = numbers.find(code);
    // Any code missing from the table gets -32000.
    return found == numbers.end() ? -32000 : found->second;
}

json CoreError::to_json() const
{
    json data = { { "code", code } };
    // "data" always carries the symbolic code; "detail" is added only when it is not null.
    if (!detail.is_null())
        data["detail"] = detail;
    return { { "code", rpc_code() }, { "message", message }, { "data", data } };
}

std::string echoed_text(std::string_view text)
{
    constexpr std::size_t k_max_characters = 80;
    std::size_t cut = 0;
    // Counts UTF-8 characters, not bytes. Each step takes a lead byte plus its continuation bytes
    // (10xxxxxx), so the cut never splits a character; for example, 80 three-byte characters cut
    // at byte 240.
    for (std::size_t characters = 0; cut < text.size() && characters < k_max_characters; ++characters) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    if (cut == text.size())
        return std::string(text);
    return std::string(text.substr(0, cut)) + "…";
}

} // namespace vorn_core
