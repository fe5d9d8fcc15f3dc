#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorn {

// std::map-backed: dump() is compact with object keys in sorted order, the form the shell writes.
using json = nlohmann::json;

// Serialises outside data without throwing on invalid UTF-8.
inline std::string dump_json(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vorn
