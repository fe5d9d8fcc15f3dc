#include "update/download_update.hpp"

#include "update/download_progress.hpp"

namespace vorn_lib::update {

vorn::Result<std::string> download_update(const framework::updater::FoundUpdate& update, framework::AppHandle& app)
{
    ProgressThrottle throttle(ProgressThrottle::Clock::now());
    app.emit("update_progress", ProgressThrottle::start_event());
    return framework::updater::download(update, [&](std::string_view chunk, std::optional<uint64_t> content_length) {
        if (auto event = throttle.on_chunk(chunk.size(), content_length, ProgressThrottle::Clock::now()))
            app.emit("update_progress", *event);
    });
}

} // namespace vorn_lib::update
