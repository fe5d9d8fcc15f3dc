/*
 * Checks a manifest endpoint for a newer release and carries it through download, verification and
 * installation. Updater::build validates the settings once, and check fetches the manifest for the
 * configured target, returning a FoundUpdate only when the offered version is above the running
 * one. The FoundUpdate shares the immutable config and the parsed public key, so download, verify
 * and install need nothing else. install runs verify itself, and verify accepts a package only
 * when its minisign signature holds and the signed trusted comment names the manifest's version.
 */
#include "framework/updater/updater.hpp"

#include "framework/log.hpp"
#include "framework/updater/semver.hpp"

namespace framework::updater {

Updater::Updater(std::shared_ptr<const UpdaterConfig> config, MinisignPublicKey key)
    : m_config(std::move(config))
    , m_key(key)
{
}

vorn::Result<Updater> Updater::build(UpdaterConfig config)
{
    // Every setting is checked here, so a bad configuration fails when the updater is built rather
    // than at its first check.
    if (config.endpoint.empty())
        return vorn::make_error("没有配置更新地址");
    if (!update_url_allowed(config.endpoint))
        return vorn::make_error("更新地址不安全，只接受 https：" + config.endpoint);
    auto key = VORN_TRY(parse_minisign_public_key(config.pubkey));
    // The parsed version is discarded; this only rejects an unparsable running version before
    // check relies on it.
    VORN_TRY(parse_version(config.current_version));
    // The settings become shared and const so that every FoundUpdate made by check refers to the
    // same values.
    return Updater(std::make_shared<const UpdaterConfig>(std::move(config)), key);
}

vorn::Result<std::optional<FoundUpdate>> Updater::check() const
{
    HttpGet request;
    request.url = m_config->endpoint;
    request.accept = "application/json";
    request.timeout = m_config->timeout;
    request.timeout_kind = TimeoutKind::WholeRequest;
    // The manifest is capped at 1 << 20 = 1,048,576 bytes, and the timeout covers the whole
    // request.
    request.max_bytes = 1 << 20;
    auto text = VORN_TRY(http_get(request));
    auto manifest = VORN_TRY(parse_manifest(text, m_config->target));

    auto offered = VORN_TRY(parse_version(manifest.version));
    auto running = VORN_TRY(parse_version(m_config->current_version));
    // Equal versions also mean no update: offered 1.4.0 against running 1.4.0 compares to 0 and
    // yields nullopt.
    if (compare_versions(offered, running) <= 0)
        return std::optional<FoundUpdate>();

    FoundUpdate update;
    update.version = manifest.version;
    update.current_version = m_config->current_version;
    update.notes = std::move(manifest.notes);
    update.date = manifest.pub_date;
    update.download_url = std::move(manifest.url);
    update.signature = std::move(manifest.signature);
    update.config = m_config;
    update.public_key = m_key;
    return std::optional<FoundUpdate>(std::move(update));
}

namespace {

    // The manifest is not signed, the package's trusted comment is: only the signed version may decide
    // what gets installed, so a genuine older package offered under a newer version is refused.
    vorn::Result<void> check_signed_version(const FoundUpdate& update, std::string_view comment)
    {
        // Example: with package_name "app", the comment "app 1.5.0" leaves the signed text
        // "1.5.0", which must equal the manifest's version and exceed the running one.
        auto prefix = update.config->package_name + " ";
        if (!comment.starts_with(prefix))
            return vorn::make_error("更新包签名里没有写明版本，拒绝安装");
        auto signed_text = std::string(comment.substr(prefix.size()));
        auto signed_version = parse_version(signed_text);
        auto offered = parse_version(update.version);
        // An unparsable signed or offered version is refused in the same way as a mismatch.
        if (!signed_version || !offered || compare_versions(*signed_version, *offered) != 0)
            return vorn::make_error(
                "更新包签名里的版本（" + signed_text + "）与更新清单的版本（" + update.version + "）不符，拒绝安装");
        auto running = VORN_TRY(parse_version(update.current_version));
        if (compare_versions(*signed_version, running) <= 0)
            return vorn::make_error(
                "更新包的版本 " + signed_text + " 不比正在运行的 " + update.current_version + " 新，拒绝安装");
        return {};
    }

} // namespace

vorn::Result<uint64_t> download(const FoundUpdate& update, const BodyWriter& write, const ChunkSink& on_chunk)
{
    HttpGet request;
    request.url = update.download_url;
    request.headers = update.headers;
    request.accept = "application/octet-stream";
    request.timeout = update.config->timeout;
    // Unlike the manifest request, the timeout here is of kind Stall, and the transfer is bounded
    // by the configured size cap and minimum byte rate.
    request.timeout_kind = TimeoutKind::Stall;
    request.max_bytes = update.config->max_package_bytes;
    request.min_bytes_per_second = update.config->min_download_bytes_per_second;
    return http_get_to(request, write, on_chunk);
}

vorn::Result<void> verify(const FoundUpdate& update, std::string_view package)
{
    // verify_minisign returns the signed trusted comment, and only that comment is checked against
    // the versions.
    auto comment = VORN_TRY(verify_minisign(update.public_key, update.signature, package));
    return check_signed_version(update, comment);
}

vorn::Result<void> install(const FoundUpdate& update, std::string_view package)
{
    // Verification runs again here, so this function installs nothing that fails verify, even if
    // the caller skipped it.
    VORN_TRY_VOID(verify(update, package));
    if (update.config->install_root.empty())
        return vorn::make_error("找不到安装目录，无法原位更新");
    return install_tree(update.config->install_root, package, update.config->layout, update.config->install_hooks);
}

} // namespace framework::updater
