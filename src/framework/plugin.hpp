#pragma once

#include <string>

#include "framework/invoke.hpp"

namespace framework {

class AppHandle;

// A framework plugin: initialised in the order added, answers "plugin:<name>|<command>" calls
// (after the permission check), and may inject a page script into every compiled-in page.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void initialize(AppHandle& app) { }
    virtual std::string page_script() const { return {}; }
    // Returns false when the command is not one of the plugin's.
    virtual bool handle(AppHandle& app, const std::string& command, Invoke& invoke) { return false; }
};

} // namespace framework
