/*
 * Exercises answer_asset_file, which builds a response from an open descriptor, the file's
 * recorded size, a method and an optional Range header. Most tests go through the fixture's get
 * helper, and the later ones call the function directly with a hand-built AssetFile. Each test
 * pins the status, the exact order of header names, Content-Range and Content-Length, and compares
 * bodies with pattern_bytes so that a wrong offset shows. The last tests change the file on disk
 * after its size was recorded. They check that the answer describes the bytes actually read, not
 * the stale size.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asset_fixture.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/file_response.hpp"
#include "util/unique_fd.hpp"

using namespace vorn_lib::asset_protocol;
using asset_test::header;
using asset_test::header_names;
using asset_test::pattern_bytes;

namespace {

// 1 MiB is also the most that one range is answered with, so several expectations below are
// written in these units.
constexpr uint64_t MiB = 1024 * 1024;
// Passed as the origin argument when answer_asset_file is called directly, outside the get helper.
const std::string origin = "app://localhost";
// Copies the library's own boundary, so the expected multipart bodies use the same delimiter text
// as the response.
const std::string boundary(multipart_boundary);

// Builds what comes before each part of a multipart/byteranges body: a CRLF, the boundary line,
// the part's Content-Type and a Content-Range with an inclusive start and end over the total size.
// For example, part_head("audio/mpeg", 0, 0, 100) heads a one-byte part holding byte 0 of a
// 100-byte file.
std::string part_head(const std::string& type, uint64_t start, uint64_t end, uint64_t size)
{
    return "\r\n--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: bytes " + std::to_string(start) + "-"
        + std::to_string(end) + "/" + std::to_string(size) + "\r\n\r\n";
}

} // namespace

using FileResponse = asset_test::AssetDirs;

TEST_F(FileResponse, AnswersEachRangeRequestAsTheTableSays)
{
    // The three files cover one larger than a single capped range, one smaller than several
    // requested ranges, and an empty one where no range can be satisfied.
    auto five = write(m_media / "five.mp3", pattern_bytes(0, 5 * MiB));
    auto hundred = write(m_media / "hundred.mp3", pattern_bytes(0, 100));
    auto empty = write(m_media / "empty.mp3", "");

    struct Case {
        std::filesystem::path file;
        std::optional<std::string> range;
        uint16_t status;
        std::string content_range; // "" when absent
        uint64_t start = 0; // first byte of the body in the file, for 206
        uint64_t length = 0; // Content-Length
    };
    const Case cases[] = {
        { five, "bytes=0-", 206, "bytes 0-1048575/5242880", 0, MiB },
        { five, "bytes=0-99", 206, "bytes 0-99/5242880", 0, 100 },
        { five, "BYTES=0-99", 206, "bytes 0-99/5242880", 0, 100 },
        { five, "bytes=4194304-", 206, "bytes 4194304-5242879/5242880", 4 * MiB, MiB },
        { five, "bytes=-10", 206, "bytes 5242870-5242879/5242880", 5 * MiB - 10, 10 },
        { five, "bytes=1-3145728", 206, "bytes 1-1048576/5242880", 1, MiB },
        { hundred, "bytes=-500", 206, "bytes 0-99/100", 0, 100 },
        { hundred, "bytes=50-1000", 206, "bytes 50-99/100", 50, 50 },
        { hundred, "bytes=+5-9", 206, "bytes 5-9/100", 5, 5 },
        { hundred, "bytes=100-", 416, "bytes */100" },
        { hundred, "items=0-9", 416, "bytes */100" },
        { hundred, "bytes=", 416, "bytes */100" },
        { hundred, "bytes=5-2", 416, "bytes */100" },
        { hundred, "bytes=-0", 416, "bytes */100" },
        { hundred, "bytes=0-1,", 416, "bytes */100" },
        { hundred, "bytes=x-9", 416, "bytes */100" },
        { hundred, "", 416, "bytes */100" },
        { empty, "bytes=0-", 416, "bytes */0" },
        { empty, "bytes=-5", 416, "bytes */0" },
    };
    for (const auto& c : cases) {
        // All rows share one loop, so the trace names the file and range of any failing row.
        SCOPED_TRACE(c.file.filename().string() + " " + c.range.value_or("(none)"));
        auto response = get(c.file, c.range);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header(response, "Content-Range").value_or(""), c.content_range);
        // A 416 has its own header set in its own order: no Content-Type, a zero length, and only
        // Content-Range exposed.
        if (c.status == 416) {
            EXPECT_EQ(header_names(response),
                "Access-Control-Allow-Origin, Content-Length, Content-Range, Accept-Ranges, "
                "Access-Control-Expose-Headers");
            EXPECT_EQ(header(response, "Content-Length"), "0");
            EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Content-Range");
            EXPECT_TRUE(response.body.empty());
            continue;
        }
        EXPECT_EQ(header_names(response),
            "Access-Control-Allow-Origin, Access-Control-Expose-Headers, Accept-Ranges, Content-Type, "
            "Content-Range, Content-Length");
        EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.length));
        EXPECT_EQ(header(response, "Content-Type"), "audio/mpeg");
        // Compared with == plus a short message rather than EXPECT_EQ, so a mismatch in a
        // megabyte-sized body is not printed in full.
        EXPECT_TRUE(response.body == pattern_bytes(c.start, c.length)) << "body differs";

        // HEAD must give the same headers as GET, including the Content-Length of the body it
        // leaves out. 206 is expected here because this branch only sees satisfiable ranges.
        auto head = get(c.file, c.range, "HEAD");
        EXPECT_EQ(head.status, 206);
        EXPECT_EQ(head.headers, response.headers);
        EXPECT_TRUE(head.body.empty());
    }
}

TEST_F(FileResponse, WholeFileUpToSixtyFourMebibytes)
{
    // at_limit sits exactly on whole_file_limit and over_limit one byte past it. This is the
    // boundary where a request without Range switches from 200 to 413.
    auto at_limit = sparse(m_media / "limit.mp3", whole_file_limit);
    auto over_limit = sparse(m_media / "over.mp3", whole_file_limit + 1);
    auto big = sparse(m_media / "big.mp3", 100 * MiB);

    auto whole = get(at_limit);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), whole_file_limit);
    EXPECT_EQ(header(whole, "Content-Length"), std::to_string(whole_file_limit));
    EXPECT_EQ(header_names(whole),
        "Access-Control-Allow-Origin, Access-Control-Expose-Headers, Accept-Ranges, Content-Type, Content-Length");
    // A whole-file answer exposes three headers, where a 416 exposes only Content-Range.
    EXPECT_EQ(header(whole, "Access-Control-Expose-Headers"), "Content-Range, Content-Length, Accept-Ranges");
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");

    // A refused whole-file request still carries Accept-Ranges: bytes, with a zero length and no
    // body. A ranged request on the same file succeeds further down.
    for (const auto& path : { over_limit, big }) {
        auto refused = get(path);
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(header_names(refused), "Access-Control-Allow-Origin, Content-Length, Accept-Ranges");
        EXPECT_EQ(header(refused, "Content-Length"), "0");
        EXPECT_EQ(header(refused, "Accept-Ranges"), "bytes");
        EXPECT_TRUE(refused.body.empty());
    }

    // HEAD on the 100 MiB file is not refused. It reports the full length, 100 × 1048576 =
    // 104857600, and sends no body.
    auto head = get(big, std::nullopt, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), "104857600");
    EXPECT_TRUE(head.body.empty());

    // The last byte of the oversized file can still be reached by a range: start 104857599 with no
    // end gives a one-byte answer.
    auto tail = get(big, "bytes=104857599-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(header(tail, "Content-Range"), "bytes 104857599-104857599/104857600");
}

TEST_F(FileResponse, EmptyFileAnswersWholeWithZeroLength)
{
    // A zero-length file with no Range gets 200, not 416. The type comes from the extension, and
    // with no extension and no bytes to look at it falls back to application/octet-stream.
    auto typed = write(m_media / "empty.mp3", "");
    auto untyped = write(m_media / "empty", "");
    auto response = get(typed);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Length"), "0");
    EXPECT_EQ(header(response, "Content-Type"), "audio/mpeg");
    EXPECT_EQ(header(get(untyped), "Content-Type"), "application/octet-stream");
}

TEST_F(FileResponse, SeveralRangesMakeAMultipartBody)
{
    auto file = write(m_media / "hundred.mp3", pattern_bytes(0, 100));
    auto bytes = pattern_bytes(0, 100);

    // Duplicate ranges are not merged, so this gives two identical one-byte parts. Every part head
    // starts with a CRLF, and the body ends with the closing delimiter, the boundary followed by
    // -- and a CRLF.
    auto response = get(file, "bytes=0-0,0-0");
    EXPECT_EQ(response.status, 206);
    std::string expected = part_head("audio/mpeg", 0, 0, 100) + bytes.substr(0, 1) + part_head("audio/mpeg", 0, 0, 100)
        + bytes.substr(0, 1) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(response.body, expected);
    // A multipart answer has no top-level Content-Range. Its Content-Length counts the part heads,
    // the data and the closing delimiter.
    EXPECT_EQ(header_names(response),
        "Access-Control-Allow-Origin, Access-Control-Expose-Headers, Accept-Ranges, Content-Type, Content-Length");
    EXPECT_EQ(header(response, "Content-Type"), "multipart/byteranges; boundary=" + boundary);
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(expected.size()));

    // Parts keep the order of the request and are not sorted. The suffix -5 resolves to 100 − 5 =
    // 95 through 99, which overlaps the first part. A space after a comma is accepted.
    auto descending = get(file, "bytes=90-,-5, 10-12");
    expected = part_head("audio/mpeg", 90, 99, 100) + bytes.substr(90, 10) + part_head("audio/mpeg", 95, 99, 100)
        + bytes.substr(95, 5) + part_head("audio/mpeg", 10, 12, 100) + bytes.substr(10, 3) + "\r\n--" + boundary
        + "--\r\n";
    EXPECT_EQ(descending.body, expected);

    // HEAD works out the same multipart length without sending the body.
    auto head = get(file, "bytes=90-,-5, 10-12", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(FileResponse, MultipartPartsAreCappedAndThirtyThreeSpecsRefused)
{
    auto file = write(m_media / "three.mp3", pattern_bytes(0, 3 * MiB));
    // On a 3 MiB file each open range is capped. 0- becomes 0 to 1048575, and 2097152- runs to
    // 3145727, which happens to be exactly 1 MiB.
    auto response = get(file, "bytes=0-,2097152-");
    EXPECT_EQ(response.status, 206);
    std::string expected = part_head("audio/mpeg", 0, MiB - 1, 3 * MiB) + pattern_bytes(0, MiB)
        + part_head("audio/mpeg", 2 * MiB, 3 * MiB - 1, 3 * MiB) + pattern_bytes(2 * MiB, MiB) + "\r\n--" + boundary
        + "--\r\n";
    EXPECT_TRUE(response.body == expected);

    // Thirty-three one-byte specs, 0-0 through 32-32, refuse the whole header with 416 rather than
    // serving some of them.
    std::string specs = "bytes=";
    for (int i = 0; i < 33; ++i)
        specs += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    EXPECT_EQ(get(file, specs).status, 416);
    // Erasing from the last comma drops ",32-32" and leaves 32 specs, which are served as
    // multipart.
    specs.erase(specs.rfind(','));
    auto thirty_two = get(file, specs);
    EXPECT_EQ(thirty_two.status, 206);
    EXPECT_EQ(header(thirty_two, "Content-Type"), "multipart/byteranges; boundary=" + boundary);
}

TEST_F(FileResponse, ContentTypeByExtensionElseByLeadingBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    // Extensions match without regard to case, and only the last one counts, as in a.tar.json. A
    // name with no extension the table knows is typed by its leading bytes: no extension, an
    // unmatched one such as .csv, .bin or .docx, or a leading-dot name like .mp3. Contents too
    // short for a full match, as in riff-short, pdf-short and one, fall back to
    // application/octet-stream. ff-low differs from sync only in its second byte and is not typed
    // as audio.
    const Case cases[] = {
        { "clip.MP3", "x", "audio/mpeg" },
        { "a.Md", "x", "text/plain; charset=utf-8" },
        { "a.vtt", "x", "text/vtt; charset=utf-8" },
        { "a.webm", "x", "audio/webm" },
        { "a.m4v", "x", "video/mp4" },
        { "a.svg", "x", "image/svg+xml" },
        { "a.tar.json", "x", "application/json" },
        { "id3tag", "ID3\x04rest", "audio/mpeg" },
        { "sync", "\xFF\xFB", "audio/mpeg" },
        { "notes.csv", "a,b,c\n1,2,3\n", "application/octet-stream" },
        { ".mp3", "plain", "application/octet-stream" },
        { "png.bin", std::string("\x89PNG\r\n\x1A\n....", 12), "image/png" },
        { "jpeg.heic", "\xFF\xD8\xFF\xE0", "image/jpeg" },
        { "gif", "GIF89a..", "image/gif" },
        { "wave", "RIFF\x01\x02\x03\x04WAVEfmt ", "audio/wav" },
        { "webp", "RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp" },
        { "riff-short", "RIFF\x01\x02\x03\x04WAV", "application/octet-stream" },
        { "ogg", "OggS\x00", "audio/ogg" },
        { "flac", "fLaC", "audio/flac" },
        { "m4a.epub",
            std::string("\0\0\0\x20"
                        "ftypM4A ",
                12),
            "audio/mp4" },
        { "doc.docx", "%PDF-1.7", "application/pdf" },
        { "pdf-short", "%PDF", "application/octet-stream" },
        { "ff-low", "\xFF\xDF", "application/octet-stream" },
        { "one", "\xFF", "application/octet-stream" },
    };
    for (const auto& c : cases) {
        // Each file goes under the assets folder, which the scope allows. Each must answer 200
        // with its bytes unchanged.
        auto path = write(m_assets / "t" / c.name, c.bytes);
        auto response = get(path);
        EXPECT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(header(response, "Content-Type"), c.type) << c.name;
        EXPECT_EQ(response.body, c.bytes) << c.name;
    }
}

TEST_F(FileResponse, AFileThatShrankAfterItsMetadataWasRead)
{
    // The file starts at 1000 bytes and each row shrinks it to 400 after its size has been
    // recorded.
    auto path = write(m_media / "shrinking.mp3", pattern_bytes(0, 1000));
    struct Case {
        std::optional<std::string> range;
        uint16_t status;
        std::string content_range;
        uint64_t start;
        uint64_t length;
    };
    // Ranges are resolved against the recorded 1000 bytes, so -700 starts at 300. They are then
    // cut to what the read returns, so Content-Range keeps /1000 but ends at 399. A range starting
    // at or past 400 reads nothing and is refused. One empty part refuses the whole multipart
    // request.
    const Case cases[] = {
        { std::nullopt, 200, "", 0, 400 },
        { "bytes=100-899", 206, "bytes 100-399/1000", 100, 300 },
        { "bytes=-700", 206, "bytes 300-399/1000", 300, 100 },
        { "bytes=400-", 416, "bytes */1000", 0, 0 },
        { "bytes=999-", 416, "bytes */1000", 0, 0 },
        { "bytes=0-9,500-", 416, "bytes */1000", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("(none)"));
        // Restores the length before each row. Bytes past 400 come back as zeros, but every
        // expected body lies within the first 400 bytes, which are never rewritten.
        std::filesystem::resize_file(path, 1000);
        vorn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        // fstat runs before the truncation, so info.st_size holds the stale 1000 that goes into
        // AssetFile.
        struct stat info { };
        ASSERT_EQ(::fstat(fd.get(), &info), 0);
        // A second descriptor opened for writing truncates the same file to 400 while fd stays
        // open on it.
        vorn::UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::ftruncate(writer.get(), 400), 0);
        AssetFile file { fd.get(), static_cast<uint64_t>(info.st_size), path.string() };
        auto response = answer_asset_file(file, AssetMethod::Get, c.range, origin, *m_budget);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header(response, "Content-Range").value_or(""), c.content_range);
        if (c.status != 416) {
            EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.length));
            EXPECT_EQ(response.body, pattern_bytes(c.start, c.length));
        }
    }
}

TEST_F(FileResponse, AShrunkMultipartPartNamesTheBytesItCarries)
{
    // The recorded size stays 1000 while the file shrinks to 400. The open range 350- resolves to
    // 350 through 999, the read yields 50 bytes, and the part head says 350-399/1000 to match the
    // 50 bytes it carries.
    auto path = write(m_media / "shrunk.mp3", pattern_bytes(0, 1000));
    vorn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::filesystem::resize_file(path, 400);
    AssetFile file { fd.get(), 1000, path.string() };
    auto response = answer_asset_file(file, AssetMethod::Get, std::string("bytes=0-1,350-"), origin, *m_budget);
    EXPECT_EQ(response.status, 206);
    std::string expected = part_head("audio/mpeg", 0, 1, 1000) + pattern_bytes(0, 2)
        + part_head("audio/mpeg", 350, 399, 1000) + pattern_bytes(350, 50) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(response.body, expected);
}

TEST_F(FileResponse, AFileThatGrewPastTheLimitIsRefused)
{
    // This is the reverse case: the recorded size is 10 but the real file grows to
    // whole_file_limit + 5 and is still refused with 413. At 3000 bytes the whole 3000 are served,
    // not the recorded 10.
    auto path = sparse(m_media / "growing.mp3", 10);
    vorn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::filesystem::resize_file(path, whole_file_limit + 5);
    AssetFile file { fd.get(), 10, path.string() };
    EXPECT_EQ(answer_asset_file(file, AssetMethod::Get, std::nullopt, origin, *m_budget).status, 413);

    std::filesystem::resize_file(path, 3000);
    auto grown = answer_asset_file(file, AssetMethod::Get, std::nullopt, origin, *m_budget);
    EXPECT_EQ(grown.status, 200);
    EXPECT_EQ(grown.body.size(), 3000u);
}

TEST_F(FileResponse, AReadErrorAnswersFiveHundred)
{
    // A directory descriptor opens but cannot be read: the reads fail with EISDIR.
    vorn::UniqueFd fd(::open(m_media.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Reads on a directory descriptor fail. A whole-file request, a single range and a multipart
    // request each answer 500 with only two headers.
    AssetFile file { fd.get(), 100, (m_media / "x.mp3").string() };
    for (const std::optional<std::string>& range : { std::optional<std::string>(),
             std::optional<std::string>("bytes=0-9"), std::optional<std::string>("bytes=0-9,20-29") }) {
        auto response = answer_asset_file(file, AssetMethod::Get, range, origin, *m_budget);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(header_names(response), "Access-Control-Allow-Origin, Content-Length");
    }
}
