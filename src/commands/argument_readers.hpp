#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/invoke.hpp"
#include "framework/types.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

using vorn::json;

// A point in a window, in the form the page gave it.
using Position = std::variant<framework::LogicalPosition, framework::PhysicalPosition>;

// Value readers: each takes the member named by the key from the invocation's arguments object, or
// rejects with a text naming the key and the command. Absent and null are the same for optional
// readers; required readers reject both.
class ArgumentReader {
public:
    explicit ArgumentReader(const framework::Invoke& invoke)
        : m_invoke(invoke)
    {
    }

    vorn::Result<std::string> text(std::string_view key) const;
    vorn::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    vorn::Result<bool> boolean(std::string_view key) const;
    vorn::Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    vorn::Result<uint32_t> count(std::string_view key) const;
    vorn::Result<std::optional<double>> optional_number(std::string_view key) const;
    vorn::Result<std::optional<Position>> optional_position(std::string_view key) const;
    vorn::Result<std::optional<json>> optional_json(std::string_view key) const;
    vorn::Result<std::vector<std::string>> text_list(std::string_view key) const;

private:
    // The member, nullptr when absent or null; an error when the body was raw bytes.
    vorn::Result<const json*> member(std::string_view key) const;
    vorn::Error invalid(std::string_view key, std::string_view reason) const;
    vorn::Error missing(std::string_view key) const;
    vorn::Error wrong_type(std::string_view key, std::string_view expected, const json& found) const;

    const framework::Invoke& m_invoke;
};

// The framework's text for managed state that was never registered.
std::string state_not_managed_text(std::string_view command, std::string_view key);

} // namespace vorn_lib::commands
