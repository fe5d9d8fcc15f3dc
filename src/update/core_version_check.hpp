#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "util/json.hpp"

namespace vorn_lib::update {

// The version the running Core reported of itself (managed state). A shell and a Core of different
// versions are what an update cut short leaves; the updater then counts the older one as running, so the
// update is offered again.
class CoreVersion {
public:
    std::optional<std::string> reported()
    {
        std::lock_guard lock(m_mutex);
        return m_reported;
    }
    void set(std::string version)
    {
        std::lock_guard lock(m_mutex);
        m_reported = std::move(version);
    }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_reported;
};

// Remembers the version in the Core's system.status result and logs it when it is not the shell's (the
// main page compares the two itself and tells the learner).
void check_core_version(framework::AppHandle& app, const vorn::json& status);

// The version the updater counts as running: the shell's, or the Core's when that is older. Asks the
// Core (5 s) when it has not reported yet. Blocks: for command tasks.
std::string running_version(framework::AppHandle& app);

} // namespace vorn_lib::update
