#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/core_error.hpp"

namespace vorn_core {

// The shape of a method's params. check() drops keys outside the shape, applies defaults and converts
// values that have an obvious reading ("5" for an integer, 1 for a boolean); anything else fails with
// invalid_params naming the path and the reason.
class Schema {
public:
    enum class Kind { Any, String, Integer, Number, Boolean, Array, Object };

    static Schema any();
    static Schema string();
    static Schema integer();
    static Schema number();
    static Schema boolean();
    static Schema array(Schema item);
    static Schema object();

    // String rules (lengths count characters).
    Schema& length(std::size_t minimum, std::size_t maximum);
    Schema& one_of(std::vector<std::string> choices);
    // Number rules.
    Schema& range(double minimum, double maximum);
    Schema& integer_choices(std::vector<long long> choices);
    // Array rules.
    Schema& items(std::size_t minimum, std::size_t maximum);
    // Object members.
    Schema& required(std::string name, Schema member);
    Schema& optional(std::string name, Schema member);
    Schema& with_default(std::string name, Schema member, json default_value);

    CoreResult<json> check(const json& value) const;

private:
    struct Member {
        std::string name;
        std::shared_ptr<Schema> schema;
        bool is_required = false;
        std::optional<json> default_value;
    };

    explicit Schema(Kind kind)
        : m_kind(kind)
    {
    }

    CoreResult<json> check_at(const json& value, const std::string& path) const;
    CoreResult<json> check_string(const json& value, const std::string& path) const;
    CoreResult<json> check_number(const json& value, const std::string& path) const;
    CoreResult<json> check_boolean(const json& value, const std::string& path) const;
    CoreResult<json> check_array(const json& value, const std::string& path) const;
    CoreResult<json> check_object(const json& value, const std::string& path) const;

    Kind m_kind;
    std::optional<std::size_t> m_min_length;
    std::optional<std::size_t> m_max_length;
    std::vector<std::string> m_choices;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    std::vector<long long> m_integer_choices;
    std::optional<std::size_t> m_min_items;
    std::optional<std::size_t> m_max_items;
    std::shared_ptr<Schema> m_item;
    std::vector<Member> m_members;
};

// The most tags a list may be filtered by: each is one more condition of its query.
constexpr std::size_t k_max_filter_tags = 50;

// Number of characters (code points) of a UTF-8 text.
std::size_t utf8_length(const std::string& text);

} // namespace vorn_core
