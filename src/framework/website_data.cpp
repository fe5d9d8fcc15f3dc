/*
 * Creates a WebKit context whose website data manager stores its data in "webkit" folders under
 * the application's data and cache directories. When either directory cannot be resolved, it uses
 * an ephemeral in-memory manager instead.
 */
#include "framework/website_data.hpp"

#include "framework/log.hpp"
#include "framework/paths.hpp"

namespace framework {

WebKitWebContext* new_web_context(std::string_view identifier)
{
    auto data = app_data_dir(identifier);
    auto cache = app_cache_dir(identifier);
    WebKitWebsiteDataManager* manager = nullptr;
    // Both directories must resolve; if only one does, all website data still stays in memory.
    if (data && cache) {
        auto data_dir = (*data / "webkit").string();
        auto cache_dir = (*cache / "webkit").string();
        manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    } else {
        logger("vorn_lib")->warn("找不到用户目录，网页数据只保存在内存里");
        manager = webkit_website_data_manager_new_ephemeral();
    }
    auto* context = webkit_web_context_new_with_website_data_manager(manager);
    // The local reference is dropped once the context has been created with the manager.
    g_object_unref(manager);
    return context;
}

} // namespace framework
