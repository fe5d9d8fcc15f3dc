#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/context.hpp"

namespace vorn_core {

// One accepted `documents.import`.
struct ImportJob {
    std::string import_id;
    json source;
    std::string origin = "user";
    bool shelve = true;
    std::string title_hint;
};

// Runs imports in the background, one at a time under the key "import", in the order accepted. Fetching
// and reading happen on its own thread; storing runs on the database queue. Emits `import.progress` and
// `import.done`.
class ImportService {
public:
    explicit ImportService(CoreContext& context);
    ~ImportService();

    ImportService(const ImportService&) = delete;
    ImportService& operator=(const ImportService&) = delete;

    void enqueue(ImportJob job);
    // Cancels the running import and drops the waiting ones.
    void stop();

private:
    void loop();
    void run(const ImportJob& job);
    void progress(const ImportJob& job, const std::string& title, const std::string& label);

    CoreContext& m_context;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<ImportJob> m_jobs;
    bool m_stopping = false;
    std::atomic<bool> m_cancel { false };
    std::thread m_thread;
};

// The Chinese refusal for a kind of source that cannot be imported yet, or empty when it can.
std::string unsupported_kind_error(const std::string& type, const std::string& path);

} // namespace vorn_core
