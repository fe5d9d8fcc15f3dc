#include "host/core_app.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "dictionary/dictionary.hpp"
#include "dictionary/dictionary_methods.hpp"
#include "host/background.hpp"
#include "host/core_version.hpp"
#include "host/line_reader.hpp"
#include "kernel/kernel.hpp"
#include "kernel/migrations.hpp"
#include "library/document_methods.hpp"
#include "library/import_service.hpp"
#include "system/backup.hpp"
#include "system/provider_methods.hpp"
#include "system/system_methods.hpp"
#include "vocabulary/stats_methods.hpp"
#include "vocabulary/term_methods.hpp"

namespace vorn_core {

namespace {

// How long the end of the Core waits for a cancelled import to notice; past it the import is abandoned.
constexpr std::chrono::milliseconds k_import_stop_grace { 300 };

std::chrono::milliseconds secret_timeout()
{
    const char* value = std::getenv("VORN_CORE_SECRET_TIMEOUT_MS");
    long long milliseconds = value ? std::atoll(value) : 0;
    return std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 15000);
}

MethodRegistry build_registry()
{
    MethodRegistry registry;
    register_system_methods(registry);
    register_profile_methods(registry);
    register_provider_methods(registry);
    register_document_methods(registry);
    register_dictionary_methods(registry);
    register_term_methods(registry);
    register_stats_methods(registry);
    return registry;
}

// Checks once a while whether today's automatic backup exists; the first check waits a minute so a
// short-lived Core never pays for it.
class DailyBackupTimer {
public:
    DailyBackupTimer(DbQueue& queue, Database& database, const Host& host)
        : m_thread([this, &queue, &database, &host]() { loop(queue, database, host); })
    {
    }
    ~DailyBackupTimer()
    {
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void loop(DbQueue& queue, Database& database, const Host& host)
    {
        auto wait = std::chrono::minutes(1);
        std::unique_lock guard(m_lock);
        while (!m_wake.wait_for(guard, wait, [this]() { return m_stopping; })) {
            queue.post([&database, &host]() {
                if (auto written = write_daily_backup(database, host); !written)
                    std::fprintf(stderr, "vorn-core: 自动备份失败：%s\n", written.error().message.c_str());
            });
            wait = std::chrono::hours(1);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

// SIGTERM ends the Core as the end of its input does: what is queued finishes and the database is
// closed. The signal is blocked before any thread starts, so it arrives only through the returned
// descriptor (-1 leaves SIGTERM as it was).
int watch_terminate_request()
{
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &terminate, nullptr) != 0)
        return -1;
    int fd = ::signalfd(-1, &terminate, SFD_CLOEXEC);
    if (fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
    return fd;
}

} // namespace

int run_core(const Options& options)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int terminate_fd = watch_terminate_request();

    auto opened = Database::open(options.database_path, Database::Mode::ReadWrite);
    if (!opened) {
        std::fprintf(stderr, "Error: 数据库打不开：%s\n", opened.error().message.c_str());
        return 1;
    }
    std::unique_ptr<Database> database = std::move(*opened);
    if (auto migrated = migrate(*database); !migrated) {
        std::fprintf(stderr, "Error: 数据库打不开：%s\n", migrated.error().message.c_str());
        return 1;
    }

    // Two read-only connections: one for the database queue (levels, new terms), one for the look-up thread.
    std::unique_ptr<Dictionary> dictionary;
    std::unique_ptr<Dictionary> lookup_dictionary;
    if (!options.dictionary_path.empty()) {
        auto loaded = Dictionary::open(options.dictionary_path);
        if (loaded)
            dictionary = std::move(*loaded);
        auto lookup = loaded ? Dictionary::open(options.dictionary_path) : std::move(loaded);
        if (lookup)
            lookup_dictionary = std::move(*lookup);
        else
            std::fprintf(stderr, "vorn-core: 词典打不开，离线查词不可用：%s\n", lookup.error().message.c_str());
    }

    LineOutput output(STDOUT_FILENO);
    EventSink events(output);
    SecretChannel secrets(output, secret_timeout());
    Host host(std::string(core_version()), options.database_path, secrets);
    BackgroundTasks background;
    DbQueue queue;
    DbQueue lookup_queue;
    database->set_change_listener([&events](const json& change) { events.emit("data.changed", change); });

    CoreContext context { *database, dictionary.get(), host, events, queue };
    context.background = &background;
    context.lookup_queue = &lookup_queue;
    context.lookup_dictionary = lookup_dictionary.get();
    ImportService imports(context, import_budget());
    context.imports = &imports;

    MethodRegistry registry = build_registry();
    Kernel kernel(registry, context, output, secrets);
    bool imports_ended = true;
    {
        DailyBackupTimer daily_backup(queue, *database, host);
        LineReader reader([&kernel](const std::string& line) { kernel.handle_line(line); }, k_max_request_line,
            [&kernel](const std::string& head) { kernel.handle_overlong_line(head); });
        read_lines(STDIN_FILENO, reader, terminate_fd, &kernel.backlog());

        // Standard input ended or SIGTERM came: nobody can answer a secret request any more; finish what is queued.
        secrets.close();
        imports_ended = imports.stop(k_import_stop_grace);
    }
    // Look-ups may still post their app.db part, so they finish before the database queue does.
    lookup_queue.drain_and_stop();
    queue.post([]() { });
    background.join_all();
    queue.drain_and_stop();
    if (!imports_ended) {
        // An import is still inside a step that cannot be interrupted. Its store can no longer commit and
        // the queue is stopped, so the database closes cleanly; the thread ends with the process, which
        // does not wait for it to unwind what it still uses.
        database.reset();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace vorn_core
