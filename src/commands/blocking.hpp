#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "framework/runtime.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// The text of a blocking job that ended abnormally instead of returning.
inline std::string blocking_job_failed_text(const std::string& what)
{
    return "blocking task failed: " + what;
}

// Runs one job on the runtime's pool for blocking work and waits for it. The calling task holds no
// lock while it waits. An exception that escapes the job becomes the failure text; the job is always
// run to its end even when nobody waits any more.
template <typename T>
vorn::Result<T> run_blocking(std::function<T()> job)
{
    auto promise = std::make_shared<std::promise<vorn::Result<T>>>();
    auto future = promise->get_future();
    framework::spawn_blocking([promise, job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (const std::exception& error) {
            promise->set_value(vorn::make_error(blocking_job_failed_text(error.what())));
        } catch (...) {
            promise->set_value(vorn::make_error(blocking_job_failed_text("unknown failure")));
        }
    });
    return future.get();
}

} // namespace vorn_lib::commands
