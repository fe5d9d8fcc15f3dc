/*
 * Downloads an update through a cache writer while emitting throttled progress, then reads the
 * written temporary file back and verifies it before committing it under the package name.
 */
#include "update/download_update.hpp"

#include "update/download_progress.hpp"
#include "update/update_cache.hpp"

namespace vorn_lib::update {

vorn::Result<void> download_update(
    const framework::updater::FoundUpdate& update, framework::AppHandle& app, const std::filesystem::path& package)
{
    ProgressThrottle throttle(ProgressThrottle::Clock::now());
    // The start event goes out before the cache file opens, so pages see the downloading stage
    // even when opening fails.
    app.emit("update_progress", ProgressThrottle::start_event());
    auto writer = VORN_TRY(CacheWriter::open(package));
    auto write = [&](std::string_view chunk) { return writer.write(chunk); };
    VORN_TRY(framework::updater::download(
        update, write, [&](std::string_view chunk, std::optional<uint64_t> content_length) {
            if (auto event = throttle.on_chunk(chunk.size(), content_length, ProgressThrottle::Clock::now()))
                app.emit("update_progress", *event);
        }));
    VORN_TRY_VOID(writer.finish());
    // Verification runs on the bytes read back from disk, not those received, so a bad write fails
    // here; any error return before commit skips the commit.
    auto written = read_update_package(writer.temporary());
    if (!written)
        return vorn::make_error("写入更新缓存失败：读不回刚写的文件");
    VORN_TRY_VOID(framework::updater::verify(update, written->bytes()));
    return writer.commit();
}

} // namespace vorn_lib::update
