/*
 * Turns libcurl result codes, HTTP statuses and std::error_code values into short Chinese messages
 * for the learner. Transfer and file failures first write libcurl's or the system's English text
 * with its number to stderr; HTTP statuses are not logged here. Each function ends in a generic
 * message carrying the raw number when no case matches.
 */
#include "library/failure_text.hpp"

#include <cerrno>
#include <cstdio>

#include <curl/curl.h>

namespace vorn_core {

std::string transfer_failure_text(int curl_code)
{
    // Cast back to CURLcode so the switch can name libcurl's codes and curl_easy_strerror can give
    // the English text for the log.
    auto code = static_cast<CURLcode>(curl_code);
    std::fprintf(stderr, "vorn-core: 网络传输失败：%s (%d)\n", curl_easy_strerror(code), curl_code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "找不到这个网站，检查网址和网络";
    case CURLE_OPERATION_TIMEDOUT:
        return "网站太久没有回应，稍后再试";
    case CURLE_COULDNT_CONNECT:
        return "网站拒绝了连接，稍后再试";
    // Every TLS and certificate failure shares one message.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return "安全连接（TLS）建立不起来，网站的证书可能有问题";
    case CURLE_FILESIZE_EXCEEDED:
        return "内容太大了";
    case CURLE_TOO_MANY_REDIRECTS:
        return "网址跳转太多次";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return "连接中途断了，稍后再试";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "网址格式不对";
    // Any code not listed above, such as a callback abort, ends here with its number appended.
    default:
        return "网络出错了（错误码 " + std::to_string(curl_code) + "）";
    }
}

std::string http_status_text(long status)
{
    // Every message ends in this suffix, e.g. 503 gives "(HTTP 503)" after the server-error text,
    // and 418 reaches the final generic line.
    std::string code = "（HTTP " + std::to_string(status) + "）";
    if (status == 404 || status == 410)
        return "网页不存在" + code;
    if (status == 401 || status == 403)
        return "网站不让访问这个网页" + code;
    if (status == 429)
        return "访问太频繁，网站暂时拒绝，稍后再试" + code;
    if (status >= 500)
        return "网站出错了，稍后再试" + code;
    return "网站拒绝了请求" + code;
}

std::string file_failure_text(const std::error_code& error)
{
    std::fprintf(stderr, "vorn-core: 文件操作失败：%s (%d)\n", error.message().c_str(), error.value());
    // Comparing against std::errc uses error-condition equivalence, so codes from the system
    // category match too.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return "文件不存在了";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "没有权限读这个文件";
    if (error == std::errc::is_a_directory)
        return "这是文件夹，不是文件";
    if (error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system)
        return "打开的文件太多了，稍后再试";
    if (error == std::errc::io_error)
        return "读取文件时出错（磁盘或设备有问题）";
    return "读取文件出错了（错误码 " + std::to_string(error.value()) + "）";
}

} // namespace vorn_core
