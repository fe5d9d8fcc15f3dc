#include "framework/plugins/plugins.hpp"

namespace framework::plugins {
namespace {

// The updater's place among the plugins. Pages never reach its operations (the permission table
// grants none); the shell's own update commands drive framework::updater directly.
class UpdaterPlugin final : public Plugin {
public:
    std::string name() const override { return "updater"; }
};

} // namespace

std::unique_ptr<Plugin> updater()
{
    return std::make_unique<UpdaterPlugin>();
}

} // namespace framework::plugins
