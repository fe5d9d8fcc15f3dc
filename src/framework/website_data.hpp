#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace framework {

// A web context whose website data (local storage, IndexedDB, HSTS, caches) lives in the application's
// own folders, "<data>/<identifier>/webkit" and "<cache>/<identifier>/webkit", never in the resource
// folder an update replaces. Without a home folder the data is kept in memory only.
WebKitWebContext* new_web_context(std::string_view identifier);

} // namespace framework
