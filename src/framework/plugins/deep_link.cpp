/*
 * Answers the deep-link plugin's only command, "get_current", with the URLs the application was
 * launched with, read from AppImpl.
 */
#include "framework/app_impl.hpp"
#include "framework/plugins/plugins.hpp"

namespace framework::plugins {
namespace {

class DeepLinkPlugin final : public Plugin {
public:
    std::string name() const override { return "deep_link"; }

    bool handle(AppHandle& app, const std::string& command, Invoke& invoke) override
    {
        if (command != "get_current")
            return false;
        // When the handle is not an AppImpl the URL list stays empty.
        auto* impl = dynamic_cast<AppImpl*>(&app);
        auto urls = impl ? impl->launch_urls() : std::vector<std::string> {};
        // An empty list is sent as null rather than an empty array.
        invoke.responder.resolve(urls.empty() ? json(nullptr) : json(urls));
        return true;
    }
};

} // namespace

std::unique_ptr<Plugin> deep_link()
{
    return std::make_unique<DeepLinkPlugin>();
}

} // namespace framework::plugins
