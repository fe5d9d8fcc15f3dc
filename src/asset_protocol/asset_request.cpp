/*
 * Answers one non-preflight asset request on the blocking pool. handle_asset_request checks that a
 * scope and a budget came with the request, then answer_asset_request refuses other methods,
 * parent components and out-of-scope paths, opens the file and makes sure it is a regular file. It
 * checks the scope a second time against the path the open descriptor names, and only then lets
 * answer_asset_file form the body. The first check runs before open and the second after it, so a
 * link replaced between the two is caught. A UniqueFd owns the descriptor and closes it when
 * answer_asset_request returns.
 */
#include "asset_protocol/asset_request.hpp"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asset_protocol/constants.hpp"
#include "asset_protocol/file_response.hpp"
#include "asset_protocol/path_decode.hpp"
#include "asset_protocol/responses.hpp"
#include "util/unique_fd.hpp"
#include "asset_protocol/log.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    uint16_t status_for_open_error(int error_number)
    {
        // ENOENT gives 404, EACCES and EPERM give 403, and any other open error, such as ELOOP,
        // gives 500.
        switch (error_number) {
        case ENOENT:
            return 404;
        case EACCES:
        case EPERM:
            return 403;
        default:
            return 500;
        }
    }

    // The path the open descriptor really names, so a link swapped in after the scope check cannot
    // lead out of the scope.
    std::optional<std::string> path_of_descriptor(int fd)
    {
        // This relies on /proc; where it cannot be read, readlink fails and every request is
        // refused with 403.
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        // readlink adds no terminating NUL, and a result that fills the whole buffer may be cut
        // off, so it counts as a failure.
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<size_t>(length));
        return target;
    }

} // namespace

framework::SchemeResponse answer_asset_request(const std::string& method, std::string_view url_path,
    const std::optional<std::string>& range, const std::string& origin, const AssetScope& scope,
    BodyBudget& budget)
{
    if (method != "GET" && method != "HEAD")
        return simple_error(405, origin);

    std::string path = decode_asset_path(url_path.empty() ? std::string_view("/") : url_path);
    if (path.empty())
        return simple_error(403, origin);
    if (has_parent_component(path)) {
        log()->error("asset 协议路径非法 \"{}\": {}", path,
            "cannot traverse directory, rewrite the path without the use of `../`");
        return simple_error(403, origin);
    }
    if (!scope.is_allowed(path)) {
        log()->error("asset 协议路径不在白名单范围内：{}", path);
        return simple_error(403, origin);
    }

    // A NUL byte would cut the path short in the system call.
    int opened = path.find('\0') == std::string::npos
        ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
        : (errno = EINVAL, -1);
    // O_NONBLOCK keeps opening a FIFO from blocking the pool thread; such a file is then refused
    // by the regular-file check.
    if (opened < 0) {
        // errno is saved before logging, which may change it.
        int error_number = errno;
        log()->error("asset 协议打开文件失败 \"{}\": {}", path, vorn::os_error_text(error_number));
        return simple_error(status_for_open_error(error_number), origin);
    }
    vorn::UniqueFd fd(opened);

    // The metadata comes from the descriptor, not the path, so size and type describe the file
    // that was actually opened.
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) {
        log()->error("asset 协议读取元数据失败 \"{}\": {}", path, vorn::os_error_text(errno));
        return asset_internal_error(origin);
    }
    if (!S_ISREG(info.st_mode))
        return simple_error(403, origin);

    auto real = path_of_descriptor(fd.get());
    // matches is used rather than is_allowed because the descriptor's path is already resolved.
    if (!real || !scope.matches(*real)) {
        log()->error("asset 协议路径不在白名单范围内：{}", path);
        return simple_error(403, origin);
    }

    // AssetFile only borrows the descriptor; fd keeps ownership and closes it after
    // answer_asset_file has read what it needs.
    AssetFile file { fd.get(), static_cast<uint64_t>(info.st_size), std::move(path) };
    return answer_asset_file(file, method == "HEAD" ? AssetMethod::Head : AssetMethod::Get, range, origin, budget);
}

void handle_asset_request(AssetRequest request)
{
    framework::SchemeResponse response;
    // A missing scope or budget, as when no AssetScope was put in the managed state, answers 500.
    if (request.scope && request.budget) {
        response = answer_asset_request(
            request.method, request.path, request.range, request.origin, *request.scope, *request.budget);
    } else {
        response = asset_internal_error(request.origin);
    }
    respond_on_main_thread(request.responder, std::move(response));
}

// The preflight answer also comes through here, directly from the calling thread.
void respond_on_main_thread(const framework::SchemeResponder& responder, framework::SchemeResponse response)
{
    responder.respond(std::move(response));
}

} // namespace vorn_lib::asset_protocol
