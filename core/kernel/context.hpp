#pragma once

#include <functional>
#include <vector>

#include "host/host.hpp"
#include "kernel/database.hpp"
#include "kernel/db_queue.hpp"
#include "kernel/line_output.hpp"

namespace vorn_core {

class BackgroundTasks;
class Dictionary;
class ImportService;

// What every method handler receives. Handlers run on the database queue; `database` and `dictionary`
// may be touched only there.
struct CoreContext {
    Database& database;
    Dictionary* dictionary; // null when no dictionary is installed
    Host& host;
    EventSink& events;
    DbQueue& queue;
    ImportService* imports = nullptr;
    BackgroundTasks* background = nullptr;
    // The look-up thread and its own read-only dictionary connection, touched only on that thread.
    DbQueue* lookup_queue = nullptr;
    Dictionary* lookup_dictionary = nullptr;
    // Work to run right after the current request's answer line is written.
    std::vector<std::function<void()>> after_answer;
};

} // namespace vorn_core
