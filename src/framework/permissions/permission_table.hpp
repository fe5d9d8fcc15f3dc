#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context.hpp"

namespace framework::permissions {

// One grant: the window label it applies to (exact), and the scope its operation then runs with.
// Every grant applies only to the application's own compiled-in pages.
struct Grant {
    std::string_view window;
    std::optional<int> scope;
};

// An operation of a framework module or plugin, named "<module>|<command>", and its grants.
struct Operation {
    std::string_view name;
    std::vector<Grant> grants;
};

// Allow and deny lists of URL patterns; '*' matches any run of characters.
struct Scope {
    int number = 0;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The compiled-in table: 122 operations, granted to the windows "main" and "tray".
const std::vector<Operation>& operations();
const std::vector<Scope>& scopes();
const Scope* scope(int number);

// Names of the operations granted to one window label, each once.
std::vector<std::string> granted_operations(std::string_view label);

// Whether a URL matches a pattern in which '*' is a wildcard for any run of characters.
bool url_matches(std::string_view pattern, std::string_view url);

// Whether the page's origin is one of the application's own compiled-in pages.
bool is_own_origin(std::string_view origin);

// Resolves one call of a page of window `label` to "<module>|<command>". When the granted operation has
// a scope and `url` is given, the URL must match an allow pattern and no deny pattern; opening a URL and
// fetching one are refused without a URL. What is not granted is refused.
PermissionDecision check(const std::string& label, const std::string& module, const std::string& command,
                         const std::string* url = nullptr);

// As check(), and refuses any page that is not one of the application's own.
PermissionDecision check_invoke(std::string_view origin, const std::string& label, const std::string& module,
                                const std::string& command, const std::string* url = nullptr);

} // namespace framework::permissions
