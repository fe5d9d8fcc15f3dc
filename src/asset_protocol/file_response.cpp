/*
 * Builds the answer for a file that is already open and in scope. answer_asset_file picks the
 * content type, then sends the whole file when there is no Range header, a single part for one
 * range, and a multipart/byteranges body for several, each range cut to part_cap. A GET takes a
 * share of the body budget before it reads; holding shrinks that share to the body actually read
 * and ties it to the answer through body_hold, so the bytes count until the body is freed. A HEAD
 * reads nothing, takes no budget and reports the lengths a GET would send.
 */
#include "asset_protocol/file_response.hpp"

#include <algorithm>

#include "asset_protocol/body_budget.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/content_type.hpp"
#include "asset_protocol/file_read.hpp"
#include "asset_protocol/range_parser.hpp"
#include "asset_protocol/responses.hpp"
#include "asset_protocol/log.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    Headers content_headers(const std::string& origin, std::string_view content_type)
    {
        return {
            { "Access-Control-Allow-Origin", origin },
            { "Access-Control-Expose-Headers", std::string(expose_headers) },
            { "Accept-Ranges", "bytes" },
            { "Content-Type", std::string(content_type) },
        };
    }

    std::string content_range(uint64_t start, uint64_t end, uint64_t size)
    {
        // The end is inclusive: start 0, end 99 and size 1000 give "bytes 0-99/1000".
        return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
    }

    std::string part_head(std::string_view content_type, uint64_t start, uint64_t end, uint64_t size)
    {
        // Every part opens with CRLF and the boundary; closing_text ends the body with the
        // boundary followed by two dashes.
        std::string head = "\r\n--";
        head += multipart_boundary;
        head += "\r\nContent-Type: ";
        head += content_type;
        head += "\r\nContent-Range: " + content_range(start, end, size) + "\r\n\r\n";
        return head;
    }

    std::string closing_text() { return "\r\n--" + std::string(multipart_boundary) + "--\r\n"; }

    // Both ends are inclusive, so 100-199 serves 100 bytes; a longer range is cut to part_cap.
    uint64_t served_length(const ByteRange& range) { return std::min(range.end - range.start + 1, part_cap); }

    // A share of the bytes in flight for a body about to be read, or nothing when the budget refused.
    std::optional<BodyBudget::Lease> take_budget(BodyBudget& budget, uint64_t bytes, const AssetFile& file)
    {
        auto lease = budget.acquire(bytes);
        if (!lease)
            log()->warn("asset 协议在途数据已满，稍后再试 \"{}\"", file.path);
        return lease;
    }

    // The answer carries its share of the budget until its body is freed.
    framework::SchemeResponse holding(framework::SchemeResponse response, std::optional<BodyBudget::Lease> lease)
    {
        if (!lease)
            return response;
        // An empty body gives the whole share back and gets no hold; the emptied lease then ends
        // with this function.
        lease->shrink_to(response.body.size());
        if (lease->bytes() > 0)
            response.body_hold = std::make_shared<BodyBudget::Lease>(std::move(*lease));
        return response;
    }

    framework::SchemeResponse whole_file(const AssetFile& file, AssetMethod method, std::string_view content_type,
        const std::string& origin, BodyBudget& budget)
    {
        Headers headers = content_headers(origin, content_type);
        if (method == AssetMethod::Head) {
            // HEAD reports the size from the metadata and reads nothing.
            headers.emplace_back("Content-Length", std::to_string(file.size));
            return finish_asset_response(200, std::move(headers), {}, origin);
        }
        // Checked before taking budget, so a file that is too large never waits in the queue.
        if (file.size > whole_file_limit)
            return asset_too_large(origin);
        auto lease = take_budget(budget, file.size, file);
        if (!lease)
            return budget_exhausted(origin);
        auto body = read_asset_file(file.fd, file.size);
        if (!body) {
            log()->error("asset 协议读取完整文件失败 \"{}\": {}", file.path, vorn::os_error_text(body.error()));
            return asset_internal_error(origin);
        }
        // The read can return more than the metadata said if the file grew, up to one byte past
        // the limit, and this catches it.
        if (body->size() > whole_file_limit)
            return asset_too_large(origin);
        headers.emplace_back("Content-Length", std::to_string(body->size()));
        return holding(finish_asset_response(200, std::move(headers), std::move(*body), origin), std::move(lease));
    }

    framework::SchemeResponse single_range(const AssetFile& file, AssetMethod method, const ByteRange& range,
        std::string_view content_type, const std::string& origin, BodyBudget& budget)
    {
        // HEAD keeps this capped length because it does not read.
        uint64_t length = served_length(range);
        std::string body;
        std::optional<BodyBudget::Lease> lease;
        if (method == AssetMethod::Get) {
            lease = take_budget(budget, length, file);
            if (!lease)
                return budget_exhausted(origin);
            auto got = read_asset_range(file.fd, range.start, length, body);
            if (!got) {
                log()->error("asset 协议读取分片失败 \"{}\": {}", file.path, vorn::os_error_text(got.error()));
                return asset_internal_error(origin);
            }
            // Zero bytes means the start is at or past the current end, for example after the file
            // shrank, and that is answered 416.
            if (*got == 0)
                return range_not_satisfiable(file.size, origin);
            // A short read shortens the part: range 0-499 on a file now 300 bytes long is sent as
            // bytes 0-299.
            length = *got;
        }
        Headers headers = content_headers(origin, content_type);
        headers.emplace_back("Content-Range", content_range(range.start, range.start + length - 1, file.size));
        headers.emplace_back("Content-Length", std::to_string(length));
        return holding(finish_asset_response(206, std::move(headers), std::move(body), origin), std::move(lease));
    }

    framework::SchemeResponse several_ranges(const AssetFile& file, AssetMethod method,
        const std::vector<ByteRange>& ranges, std::string_view content_type, const std::string& origin,
        BodyBudget& budget)
    {
        std::string body;
        uint64_t length = 0;
        std::optional<BodyBudget::Lease> lease;
        if (method == AssetMethod::Get) {
            // The reservation counts each part's capped bytes plus a fixed 160 per part for its
            // head, and the closing text; holding later shrinks the share to the real body size.
            uint64_t reserve = closing_text().size();
            for (const auto& range : ranges)
                reserve += served_length(range) + 160;
            lease = take_budget(budget, reserve, file);
            if (!lease)
                return budget_exhausted(origin);
            body.reserve(reserve);
        }
        for (const auto& range : ranges) {
            uint64_t part = served_length(range);
            if (method == AssetMethod::Head) {
                // For HEAD the length is summed from the heads and the capped part sizes, without
                // reading.
                length += part_head(content_type, range.start, range.start + part - 1, file.size).size() + part;
                continue;
            }
            // The head is written for a full part and rewritten only when the file ended early.
            size_t head_at = body.size();
            std::string head = part_head(content_type, range.start, range.start + part - 1, file.size);
            body += head;
            auto got = read_asset_range(file.fd, range.start, part, body);
            if (!got) {
                log()->error("asset 协议读取多段分片失败 \"{}\": {}", file.path, vorn::os_error_text(got.error()));
                return asset_internal_error(origin);
            }
            if (*got == 0)
                return range_not_satisfiable(file.size, origin);
            // A shorter end changes the digits in Content-Range, so the head is replaced with one
            // of possibly different length. The part's data follows the head and moves along with
            // it unchanged.
            if (*got < part)
                body.replace(
                    head_at, head.size(), part_head(content_type, range.start, range.start + *got - 1, file.size));
        }
        if (method == AssetMethod::Get) {
            body += closing_text();
            // Content-Length is the size of the body actually built.
            length = body.size();
        } else {
            length += closing_text().size();
        }
        Headers headers {
            { "Access-Control-Allow-Origin", origin },
            { "Access-Control-Expose-Headers", std::string(expose_headers) },
            { "Accept-Ranges", "bytes" },
            { "Content-Type", "multipart/byteranges; boundary=" + std::string(multipart_boundary) },
            { "Content-Length", std::to_string(length) },
        };
        return holding(finish_asset_response(206, std::move(headers), std::move(body), origin), std::move(lease));
    }

} // namespace

framework::SchemeResponse answer_asset_file(const AssetFile& file, AssetMethod method,
    const std::optional<std::string>& range, const std::string& origin, BodyBudget& budget)
{
    // One content type serves every part.
    std::string_view content_type = asset_content_type(file.fd, file.size, file.path);
    if (!range)
        return whole_file(file, method, content_type, origin, budget);
    auto ranges = parse_asset_ranges(*range, file.size);
    // A header that does not parse against the current size is answered 416.
    if (!ranges)
        return range_not_satisfiable(file.size, origin);
    if (ranges->size() == 1)
        return single_range(file, method, ranges->front(), content_type, origin, budget);
    return several_ranges(file, method, *ranges, content_type, origin, budget);
}

} // namespace vorn_lib::asset_protocol
