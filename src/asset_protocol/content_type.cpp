/*
 * Picks the Content-Type of a served file. asset_content_type tries the extension table first and
 * reads the file only when the extension is unknown. Sniffing compares the first bytes with fixed
 * signatures and falls back to application/octet-stream. The extension always wins, so a file
 * named with .png that holds other data is still sent as image/png.
 */
#include "asset_protocol/content_type.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <unistd.h>

#include "asset_protocol/constants.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    constexpr std::string_view octet_stream = "application/octet-stream";

    // Keys are lowercase and searched in order. "webm" maps to an audio type for every such file.
    constexpr std::pair<std::string_view, std::string_view> extension_types[] = {
        { "md", "text/plain; charset=utf-8" },
        { "txt", "text/plain; charset=utf-8" },
        { "srt", "text/plain; charset=utf-8" },
        { "vtt", "text/vtt; charset=utf-8" },
        { "pdf", "application/pdf" },
        { "json", "application/json" },
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "aac", "audio/aac" },
        { "ogg", "audio/ogg" },
        { "oga", "audio/ogg" },
        { "wav", "audio/wav" },
        { "opus", "audio/opus" },
        { "flac", "audio/flac" },
        { "webm", "audio/webm" },
        { "mp4", "video/mp4" },
        { "m4v", "video/mp4" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "avif", "image/avif" },
        { "svg", "image/svg+xml" },
        { "ico", "image/x-icon" },
    };

    std::string lower_ascii(std::string_view text)
    {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }

    // The length check keeps a short read from being compared past the bytes actually read.
    bool has_prefix(const unsigned char* bytes, size_t n, size_t offset, std::string_view magic)
    {
        return n >= offset + magic.size() && std::memcmp(bytes + offset, magic.data(), magic.size()) == 0;
    }

} // namespace

std::optional<std::string_view> asset_mime_for_extension(std::string_view path)
{
    size_t slash = path.rfind('/');
    // Only the last component counts, so a dot in a directory name is ignored.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // No dot, or a dot only at the start of the name as in ".vtt", means no extension.
    // "a.tar.JSON" yields "json", and "notes." yields an empty extension that matches nothing.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension = lower_ascii(name.substr(dot + 1));
    for (const auto& [known, type] : extension_types) {
        if (known == extension)
            return type;
    }
    return std::nullopt;
}

std::string_view sniff_asset_mime(int fd, uint64_t size)
{
    if (size == 0)
        return octet_stream;
    unsigned char bytes[sniff_window] = {};
    ssize_t got;
    do {
        // pread at offset 0 leaves the descriptor's file position untouched. Interrupted reads are
        // retried, and any other error counts as zero bytes, which ends in
        // application/octet-stream.
        got = ::pread(fd, bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    size_t n = got < 0 ? 0 : static_cast<size_t>(got);

    if (has_prefix(bytes, n, 0, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (has_prefix(bytes, n, 0, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (has_prefix(bytes, n, 0, "GIF87a") || has_prefix(bytes, n, 0, "GIF89a"))
        return "image/gif";
    // Both RIFF kinds need twelve bytes; the tag at offset 8 tells them apart.
    if (n >= 12 && has_prefix(bytes, n, 0, "RIFF") && has_prefix(bytes, n, 8, "WAVE"))
        return "audio/wav";
    if (n >= 12 && has_prefix(bytes, n, 0, "RIFF") && has_prefix(bytes, n, 8, "WEBP"))
        return "image/webp";
    if (has_prefix(bytes, n, 0, "ID3"))
        return "audio/mpeg";
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] >= 0xE0)
        return "audio/mpeg";
    if (has_prefix(bytes, n, 0, "OggS"))
        return "audio/ogg";
    if (has_prefix(bytes, n, 0, "fLaC"))
        return "audio/flac";
    // Any file with "ftyp" at offset 4 is reported as audio/mp4, video included.
    if (has_prefix(bytes, n, 4, "ftyp"))
        return "audio/mp4";
    if (has_prefix(bytes, n, 0, "%PDF-"))
        return "application/pdf";
    return octet_stream;
}

std::string_view asset_content_type(int fd, uint64_t size, std::string_view path)
{
    if (auto type = asset_mime_for_extension(path))
        return *type;
    return sniff_asset_mime(fd, size);
}

} // namespace vorn_lib::asset_protocol
