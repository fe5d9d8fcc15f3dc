/*
 * Supervises the Core child process: spawn finds the host executable, builds its arguments and
 * environment, starts it, hands its stdin to the shared CoreInput, and starts a stderr thread plus
 * a stdout reader, which is either a thread or the main loop's watch. The shared state sits in
 * Guarded values behind shared_ptrs, so readers hold that state without holding the supervisor. A
 * generation counter rises on every spawn that is not refused and on every stop. Pending calls and
 * input writes carry that generation, so an older Core cannot reach a newer one. A call is
 * registered, its request line is written, and then it either waits on its answer channel or hands
 * the answer to on_answer. Restarts take op_lock, then run stop and then spawn.
 */
#include "core/core_process.hpp"

#include <csignal>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/installed_copy.hpp"
#include "core/core_readers.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/paths.hpp"

namespace vorn_lib::core {
namespace {

// Shared by every supervisor in the process; each ReaderCount raises it for its lifetime.
std::atomic<int> g_running_readers { 0 };

// Succeeds when stat succeeds, which follows symlinks; size is filled only on success and only
// when a pointer is given.
bool has_metadata(const std::filesystem::path& path, off_t* size = nullptr)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (size)
        *size = info.st_size;
    return true;
}

} // namespace

ReaderCount::ReaderCount()
{
    ++g_running_readers;
}

ReaderCount::~ReaderCount()
{
    --g_running_readers;
}

// These shared fields live as long as the supervisor and are handed to every spawn's readers. A
// reader of an older start still reaches the live maps and is kept out only by its generation g.
CoreProcess::CoreProcess(std::shared_ptr<framework::AppHandle> app, Options options)
    : m_app(std::move(app))
    , m_options(std::move(options))
    , m_child(std::make_shared<SharedChild>())
    , m_input(std::make_shared<CoreInput>())
    , m_pending(std::make_shared<SharedPending>())
    , m_generation(std::make_shared<SharedGeneration>())
    , m_exit_reason(std::make_shared<SharedText>())
    , m_output_watch(std::make_shared<SharedWatchSlot>())
    , m_deadlines(m_pending, m_exit_reason)
{
    // Set here so status reports an uptime even before any spawn; each spawn sets it again.
    m_started_at.value = std::chrono::steady_clock::now();
    // A write to a Core whose input is gone must fail with an error, never end the shell.
    std::signal(SIGPIPE, SIG_IGN);
}

// An explicit executable option wins; otherwise vorn-core is looked up beside the running binary
// through /proc/self/exe. On failure the result is an empty path plus the error text, and spawn
// tests the text.
std::filesystem::path CoreProcess::executable_path(std::string& error) const
{
    static const std::string not_found
        = "找不到 Vorn Core。开发时请先构建 Core 宿主程序（cmake --build build --target vorn-core），它应位于 vorn 可执行文件旁边。";
    // A learner's installed copy cannot be built: it is missing a part and needs installing again.
    static const std::string not_installed
        = "找不到 Vorn Core。这份 Vorn 安装得不完整（缺少 bin/vorn-core），请下载安装包重新安装 Vorn，你的数据不会丢失。";
    std::filesystem::path path;
    if (m_options.executable) {
        path = *m_options.executable;
    } else {
        std::error_code code;
        auto self = std::filesystem::read_symlink("/proc/self/exe", code);
        if (code || !self.has_parent_path()) {
            error = not_found;
            return {};
        }
        path = self.parent_path() / "vorn-core";
    }
    if (!has_metadata(path)) {
        // The reinstall message is chosen only for a derived path while installed_prefix() is
        // non-empty; an explicit option always gets the build hint.
        error = !m_options.executable && !installed_prefix().empty() ? not_installed : not_found;
        return {};
    }
    return path;
}

std::optional<std::filesystem::path> CoreProcess::resource_dir() const
{
    if (m_options.resource_dir)
        return m_options.resource_dir;
    return framework::resource_dir();
}

vorn::Result<void> CoreProcess::spawn()
{
    // 1. A blocked supervisor refuses without advancing the generation.
    {
        // Blocked is locked before exit_reason, the order the header prescribes.
        std::lock_guard blocked_lock(m_blocked.mutex);
        if (m_blocked.value) {
            std::lock_guard exit_lock(m_exit_reason->mutex);
            m_exit_reason->value = m_blocked.value;
            return vorn::make_error(*m_blocked.value);
        }
    }
    // 2. A new generation; calls may be served again.
    uint64_t g;
    {
        std::lock_guard generation_lock(m_generation->mutex);
        // A first spawn takes the generation from 0 to 1, so register_call reads 0 as never
        // started.
        g = ++m_generation->value;
        std::lock_guard exit_lock(m_exit_reason->mutex);
        // Cleared so register_call accepts calls for the new generation.
        m_exit_reason->value.reset();
    }
    // 3. The Core host beside the executable.
    std::string not_found;
    auto executable = executable_path(not_found);
    if (!not_found.empty())
        return vorn::make_error(not_found);
    // 4. Arguments.
    auto data_dir = core_data_dir();
    // For example: --stdio --db <data>/app.db, then --dict <resources>/dict.db only when that file
    // exists with a non-zero size.
    std::vector<std::string> arguments { "--stdio", "--db", (data_dir / "app.db").string() };
    auto resources = resource_dir();
    if (resources) {
        auto dictionary = *resources / "dict.db";
        off_t size = 0;
        if (has_metadata(dictionary, &size) && size > 0) {
            arguments.emplace_back("--dict");
            arguments.push_back(dictionary.string());
        }
    }
    // 5. Environment.
    std::vector<std::pair<std::string, std::string>> environment { { "VORN_VERSION", m_app->info().version } };
    // The OCR directory is passed only when a resource directory is known.
    if (resources)
        environment.emplace_back("VORN_RESOURCE_DIR", (*resources / "ocr").string());
    // 6. The process.
    auto spawned = ChildProcess::spawn(executable, arguments, environment);
    if (!spawned) {
        std::string text = "启动 Vorn Core 失败：" + spawned.error();
        std::lock_guard exit_lock(m_exit_reason->mutex);
        m_exit_reason->value = text;
        return vorn::make_error(text);
    }
    ChildProcess child = std::move(*spawned);
    // 7. Its pipe ends: output, input, error.
    auto output = child.take_stdout();
    if (!output || !output->valid())
        return vorn::make_error("拿不到 Core 的 stdout");
    auto input = child.take_stdin();
    if (!input || !input->valid())
        return vorn::make_error("拿不到 Core 的 stdin");
    auto errors = child.take_stderr();
    if (!errors || !errors->valid())
        return vorn::make_error("拿不到 Core 的 stderr");
    // 8. The line writer's slot.
    m_input->open(g, std::move(*input));
    // 9. The child handle; one still held is dropped without a signal.
    {
        std::lock_guard child_lock(m_child->mutex);
        m_child->value = std::move(child);
    }
    // 10.
    {
        std::lock_guard started_lock(m_started_at.mutex);
        // Uptime counts from the last spawn that got this far, not from construction.
        m_started_at.value = std::chrono::steady_clock::now();
    }
    // 11. The two readers; the supervisor keeps neither. The main loop, where there is one, reads the
    // output itself, so an answer to a page is handled where the page is answered.
    ReaderContext context { m_app, m_pending, m_generation, m_child, m_exit_reason, m_input, g };
    // Shared between the stderr thread, which adds lines and then calls finish, and the output
    // reader, which takes them for the exit report.
    auto kept = std::make_shared<KeptLines>();
    try {
        // Joined by the output thread; detached only when that thread could not be created.
        std::shared_ptr<std::thread> stderr_thread(
            new std::thread([log_path = core_log_path(), fd = std::move(*errors), kept]() mutable {
                // Declared inside the thread so the count covers its whole run, including the
                // exception path.
                ReaderCount count;
                try {
                    read_core_stderr(log_path, std::move(fd), *kept);
                    kept->finish(false);
                } catch (...) {
                    // Ended abnormally: the report runs without lines.
                    kept->finish(true);
                }
            }),
            [](std::thread* thread) {
                if (thread->joinable())
                    thread->detach();
                delete thread;
            });
        if (m_app->runs_main_loop()) {
            watch_core_stdout(std::move(context), std::move(*output), std::move(stderr_thread), std::move(kept),
                *m_output_watch);
        } else {
            // The lambda keeps its own owner of stderr_thread, so the output thread can join it
            // later.
            std::thread([context = std::move(context), fd = std::move(*output), stderr_thread, kept]() mutable {
                ReaderCount count;
                read_core_stdout(std::move(context), std::move(fd), std::move(stderr_thread), std::move(kept));
            }).detach();
        }
    } catch (const std::system_error& error) {
        // Without its readers the Core cannot be served: take it down again as a stop would.
        std::string text = std::string("启动 Vorn Core 失败：") + error.what();
        framework::logger("vorn_lib::core")->error("{}", text);
        // Stop kills and reaps the child, closes its input and answers pending calls. The exit
        // reason is set afterwards, so later calls are refused with this text.
        stop();
        set_exit_reason(text);
        return vorn::make_error(text);
    }
    return {};
}

void CoreProcess::stop()
{
    // The child is moved out under the locks, so the blocking kill and wait run without holding
    // them.
    std::optional<ChildProcess> child;
    {
        std::lock_guard generation_lock(m_generation->mutex);
        // Raised first, so anything tagged with the old generation no longer matches generation().
        ++m_generation->value;
        std::lock_guard child_lock(m_child->mutex);
        child = std::exchange(m_child->value, std::nullopt);
    }
    if (child) {
        child->kill();
        child->wait();
        child.reset();
    }
    m_input->close();
    // Every entry is answered as stopped, whatever its generation, and then the map is emptied.
    std::lock_guard pending_lock(m_pending->mutex);
    for (auto& [id, entry] : m_pending->value)
        entry.sender.send(core_error_response(id, kCoreStopped));
    m_pending->value.clear();
}

std::variant<json, CoreProcess::Registered> CoreProcess::register_call(std::function<void(json)> forward,
    std::chrono::steady_clock::time_point deadline)
{
    // 1-2.
    const uint64_t id = m_next_id.fetch_add(1);
    uint64_t g;
    {
        std::lock_guard generation_lock(m_generation->mutex);
        g = m_generation->value;
    }
    // 3.
    if (auto reason = exit_reason())
        return core_error_response(id, *reason);
    // 4-5.
    auto [sender, receiver] = AnswerChannel::make();
    if (forward)
        receiver.forward_to(std::move(forward));
    // 0 means never spawned, and a changed value means a stop or restart came after g was read;
    // either way the call is answered as restarting.
    if (g == 0 || generation() != g)
        return core_error_response(id, kCoreRestarting);
    // 6.
    {
        std::lock_guard pending_lock(m_pending->mutex);
        // Stop, deliver_answer and the deadline watcher all answer through this entry's sender.
        m_pending->value[id] = PendingCall { g, std::move(sender), deadline };
    }
    // 7. The Core may have ended between 3 and 6.
    {
        // The exit_reason lock is still held while remove_entry takes the pending lock, following
        // exit_reason before pending.
        std::lock_guard exit_lock(m_exit_reason->mutex);
        if (m_exit_reason->value) {
            remove_entry(id);
            return core_error_response(id, *m_exit_reason->value);
        }
    }
    return Registered { id, g, std::move(receiver) };
}

bool CoreProcess::remove_entry(uint64_t id)
{
    std::lock_guard pending_lock(m_pending->mutex);
    return m_pending->value.erase(id) > 0;
}

bool CoreProcess::is_waiting(uint64_t id)
{
    std::lock_guard pending_lock(m_pending->mutex);
    return m_pending->value.contains(id);
}

void CoreProcess::read_quick_answer(uint64_t id)
{
    if (!m_app->runs_main_loop())
        return;
    {
        // Behind other calls the answer is seldom quick, and they would wait for this one's wait.
        std::lock_guard pending_lock(m_pending->mutex);
        // A size above 1 means another call besides this one is waiting.
        if (m_pending->value.size() > 1)
            return;
    }
    // The back-off skips the wait when recent tries did not pay off.
    if (!m_quick_answers.worth_trying())
        return;
    auto until = std::chrono::steady_clock::now() + m_options.quick_answer_wait;
    const bool yielding = m_quick_yields.worth_trying();
    bool yield = yielding;
    // Polls until the entry leaves the map or the wait ends; the outcome feeds the back-off. The
    // wait may clear yield.
    m_quick_answers.tried(read_core_output_until(*m_output_watch, until, yield, [&] { return !is_waiting(id); }));
    // Yield results are recorded only when yielding was tried this time.
    if (yielding)
        m_quick_yields.tried(yield);
}

json CoreProcess::unanswered(uint64_t id)
{
    return unanswered_response(id, exit_reason());
}

json CoreProcess::write_failed(uint64_t id)
{
    if (auto reason = exit_reason())
        return core_error_response(id, *reason);
    return core_error_response(id, kCoreExited);
}

// Params are moved into the request and back out after dumping, so large params are not copied.
// The caller's params also stay usable after a refused write.
std::string CoreProcess::request_text(uint64_t id, std::string_view method, json& params)
{
    json request = json::object();
    request["id"] = id;
    request["jsonrpc"] = "2.0";
    request["method"] = method;
    request["params"] = std::move(params);
    auto text = vorn::dump_json(request);
    params = std::move(request["params"]);
    return text;
}

json CoreProcess::call(std::string_view method, json params, std::chrono::milliseconds timeout)
{
    // The answer would be read by the very main loop this call holds up: refuse at once, never hang.
    if (framework::is_main_thread() && m_app->runs_main_loop())
        return main_thread_response(m_next_id.fetch_add(1));
    // The entry gets the default deadline of max, and the wait below enforces the timeout instead.
    auto registered = register_call(nullptr);
    if (auto* answer = std::get_if<json>(&registered))
        return std::move(*answer);
    auto& [id, g, receiver] = std::get<Registered>(registered);
    // 8-9. The time-out counts from here: a Core that stops reading cannot hold the call past it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto written = m_input->write_line(g, request_text(id, method, params), deadline);
    // Any other outcome, including a timed-out write, falls through to the wait, which then takes
    // only an answer already sent.
    if (written == CoreInput::Written::Gone) {
        remove_entry(id);
        return write_failed(id);
    }
    // 10-11. After a write that timed out the deadline has passed: only an answer already sent (a
    // stop's) is taken.
    if (auto answer = receiver.wait_until(deadline))
        return std::move(*answer);
    // 12.
    remove_entry(id);
    return unanswered(id);
}

bool CoreProcess::call_without_waiting(std::string_view method, json& params, std::chrono::milliseconds timeout,
    std::function<void(json)> on_answer)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // on_answer is passed by copy, so this function can still call it directly below.
    auto registered = register_call(on_answer, deadline);
    if (auto* answer = std::get_if<json>(&registered)) {
        on_answer(std::move(*answer));
        return true;
    }
    const uint64_t id = std::get<Registered>(registered).id;
    switch (m_input->try_write_line(std::get<Registered>(registered).g, request_text(id, method, params))) {
    case CoreInput::Written::Yes:
        break;
    case CoreInput::Written::WouldWait:
        // Nothing written: the caller makes an ordinary call, unless a stop has answered meanwhile.
        return !remove_entry(id);
    default:
        // Answered only when the entry was still present; otherwise another path has answered, so
        // on_answer runs once.
        if (remove_entry(id))
            on_answer(write_failed(id));
        return true;
    }
    // The answer reaches on_answer from the output reader, a stop, the exit report or the watcher.
    m_deadlines.watch(deadline);
    if (framework::is_main_thread())
        read_quick_answer(id);
    return true;
}

json CoreProcess::status()
{
    uint64_t pid = 0;
    {
        std::lock_guard child_lock(m_child->mutex);
        if (m_child->value)
            pid = static_cast<uint64_t>(m_child->value->pid());
    }
    uint64_t uptime_ms;
    {
        std::lock_guard started_lock(m_started_at.mutex);
        auto elapsed = std::chrono::steady_clock::now() - m_started_at.value;
        // The elapsed time is clamped at 0 before it is converted to an unsigned count.
        uptime_ms = static_cast<uint64_t>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    json error = nullptr;
    if (auto reason = exit_reason())
        error = *reason;
    json result = json::object();
    result["error"] = std::move(error);
    result["pid"] = pid;
    result["uptime_ms"] = uptime_ms;
    return result;
}

void CoreProcess::block(const std::string& text)
{
    {
        // The blocked lock is released before set_exit_reason takes exit_reason, so the two locks
        // are never nested here.
        std::lock_guard blocked_lock(m_blocked.mutex);
        m_blocked.value = text;
    }
    set_exit_reason(text);
}

std::optional<std::string> CoreProcess::blocked()
{
    std::lock_guard blocked_lock(m_blocked.mutex);
    return m_blocked.value;
}

std::optional<std::string> CoreProcess::exit_reason()
{
    std::lock_guard exit_lock(m_exit_reason->mutex);
    return m_exit_reason->value;
}

void CoreProcess::set_exit_reason(std::optional<std::string> text)
{
    std::lock_guard exit_lock(m_exit_reason->mutex);
    m_exit_reason->value = std::move(text);
}

uint64_t CoreProcess::generation()
{
    std::lock_guard generation_lock(m_generation->mutex);
    return m_generation->value;
}

bool CoreProcess::write_line(uint64_t generation, std::string_view text, CoreInput::Deadline deadline)
{
    return m_input->write_line(generation, text, deadline) == CoreInput::Written::Yes;
}

int CoreProcess::running_reader_threads()
{
    return g_running_readers.load();
}

void stop_core_locked(CoreProcess& core)
{
    std::lock_guard op(core.op_lock());
    core.stop();
}

vorn::Result<void> restart_core_locked(CoreProcess& core)
{
    // Stop and spawn run under one op_lock, so no other stop or start can come between them.
    std::lock_guard op(core.op_lock());
    core.stop();
    return core.spawn();
}

json core_status(CoreProcess& core)
{
    return core.status();
}

json core_status_ping(std::shared_ptr<framework::AppHandle> app, std::shared_ptr<CoreProcess> core)
{
    json answer = core->call("system.status", json::object(), std::chrono::seconds(20));
    json data = nullptr;
    // An error answer has no "result", so data stays null.
    if (auto result = answer.find("result"); result != answer.end())
        data = *result;
    json payload = json::object();
    payload["data"] = data;
    payload["event"] = "system.status";
    app->emit("core_event", payload);
    return data;
}

std::filesystem::path core_data_dir()
{
    auto resolved = framework::app_data_dir("app.vorn");
    // If the application data directory is unknown, the relative ".vorn" under the working
    // directory is used instead.
    std::filesystem::path dir = resolved ? *resolved : std::filesystem::path(".vorn");
    std::error_code ignored;
    // Errors are ignored, so the returned directory may not exist.
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path core_log_path()
{
    return core_data_dir() / "core.log";
}

} // namespace vorn_lib::core
