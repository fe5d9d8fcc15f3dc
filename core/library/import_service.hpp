#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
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

// Runs imports in the background, one at a time under the key "import", in the order accepted. Each
// import works on a thread of its own (fetching, reading, extracting); storing runs on the database queue.
// An import still at work when its time budget is spent fails with a Chinese error and is abandoned:
// its thread is told to stop, nothing it makes afterwards is committed, and the next import starts at
// once. So one document holds the next back for at most the budget, as long as fewer than
// k_max_abandoned earlier ones are still busy in a step that cannot be interrupted (parsing, mostly).
// Emits `import.progress` and `import.done`.
class ImportService {
public:
    ImportService(CoreContext& context, std::chrono::milliseconds budget);
    ~ImportService();

    ImportService(const ImportService&) = delete;
    ImportService& operator=(const ImportService&) = delete;

    void enqueue(ImportJob job);
    // Drops the waiting imports, cancels the running ones and waits up to `grace` for their threads.
    // False when one is still busy inside a step that cannot be interrupted: its thread is left
    // running, and the process must then end without destroying what the thread uses.
    bool stop(std::chrono::milliseconds grace);

    // Abandoned imports whose threads may still run before the next one waits for them.
    static constexpr std::size_t k_max_abandoned = 2;

private:
    struct Attempt;

    void loop();
    void run(Attempt& attempt);
    void progress(const Attempt& attempt, const std::string& title, const std::string& label);
    void finish(Attempt& attempt, const json& done);
    void reap_finished(std::unique_lock<std::mutex>& guard);

    CoreContext& m_context;
    std::chrono::milliseconds m_budget;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<ImportJob> m_jobs;
    std::list<std::shared_ptr<Attempt>> m_attempts;
    bool m_stopping = false;
    std::thread m_thread;
};

// The budget of one import: VORN_CORE_IMPORT_BUDGET_MS when set, else a minute. A page download may
// take its 30 s time-out, and the largest page or file takes a few seconds to read; a minute leaves
// room for a slow machine without leaving the learner waiting long behind a document that never ends.
std::chrono::milliseconds import_budget();

// The Chinese refusal for a kind of source that cannot be imported yet, or empty when it can.
std::string unsupported_kind_error(const std::string& type, const std::string& path);

} // namespace vorn_core
