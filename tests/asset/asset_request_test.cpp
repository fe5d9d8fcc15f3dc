/*
 * These tests check answer_asset_request through the fixture's request helper. They cover which
 * URL paths reach a file inside the asset scope, which methods are served, and the fixed shape of
 * every refusal. A table pairs hand-built URL paths with the status each must get. The cases span
 * encoded and unencoded separators, dot components, parent steps, a link leading out, folders and
 * a FIFO. Every answer must carry the page origin, and each non-200 answer may carry only that
 * header and a zero Content-Length, with an empty body.
 */
#include <sys/stat.h>

#include "asset_fixture.hpp"
#include "asset_protocol/origin.hpp"

using asset_test::header;
using asset_test::header_names;

using AssetRequestTest = asset_test::AssetDirs;

namespace {

// Percent-encodes only the characters given, as differently built URLs would.
std::string encode(std::string text, const std::string& characters, bool lower = false)
{
    std::string out;
    for (char c : text) {
        if (characters.find(c) != std::string::npos) {
            char buffer[4];
            // For example, encoding "/" gives %2F, or %2f when lower is set; other characters pass
            // through unchanged.
            std::snprintf(buffer, sizeof buffer, lower ? "%%%02x" : "%%%02X", static_cast<unsigned char>(c));
            out += buffer;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

TEST_F(AssetRequestTest, RefusesWhatLiesOutsideTheScope)
{
    write(m_media / "a.mp3", "audio");
    write(m_app / "secrets.json", "{}");
    write(m_outside / "secret.txt", "secret");
    // The link sits inside the assets folder but points outside, so a check on the URL path alone
    // would let it through.
    std::filesystem::create_symlink(m_outside / "secret.txt", m_assets / "link.txt");
    std::filesystem::create_directories(m_media / "podcasts");
    ::mkfifo((m_media / "pipe").c_str(), 0600);

    const std::string media = m_media.string();
    struct Case {
        std::string name;
        std::string url_path;
        uint16_t status;
    };
    // Paths that resolve to the file without leaving the media folder are served. A parent step is
    // refused even when it leads back inside, and this holds whether the dots are plain or
    // percent-encoded in either case. A double-encoded %252F decodes only once, to a literal %2F
    // in a file name.
    const Case cases[] = {
        { "served", url_path(m_media / "a.mp3"), 200 },
        { "slashes unencoded after a double slash", "/" + media + "/a.mp3", 200 },
        { "lower-case %2f", "/" + encode(media + "/a.mp3", "/", true), 200 },
        { "dot component", url_path(m_media / "." / "a.mp3"), 200 },
        { "repeated separator", url_path(media + "//a.mp3"), 200 },
        { "empty path", "/", 403 },
        { "no path", "", 403 },
        { "relative path", "/" + media.substr(1) + "/a.mp3", 403 },
        { "parent step", url_path(media + "/../secrets.json"), 403 },
        { "parent step leading back in", url_path(media + "/../media/a.mp3"), 403 },
        { "encoded dots", "/" + encode(media + "/../secrets.json", "/.", false), 403 },
        { "mixed-case encoded dots", "/" + encode(media, "/") + "%2F%2e%2E%2Fsecrets.json", 403 },
        { "unencoded parent step", "/" + media + "/../secrets.json", 403 },
        { "parent step at the end", url_path(media + "/.."), 403 },
        { "outside file that exists", url_path(m_app / "secrets.json"), 403 },
        { "file beside the data directory", url_path(m_outside / "secret.txt"), 403 },
        { "link leading out", url_path(m_assets / "link.txt"), 403 },
        { "missing file", url_path(m_media / "missing.mp3"), 404 },
        { "sub-folder", url_path(m_media / "podcasts"), 403 },
        { "scope folder itself", url_path(m_media), 403 },
        { "fifo", url_path(m_media / "pipe"), 403 },
        { "NUL byte", url_path(m_media / "a.mp3") + "%00x", 500 },
        { "double-encoded slash stays literal", "/" + encode(media, "/") + "%252Fa.mp3", 403 },
    };
    for (const auto& c : cases) {
        auto response = request("GET", c.url_path);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << c.url_path;
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost") << c.name;
        // Refusals must not add headers such as a content type, so the header list is compared as
        // a whole.
        if (c.status != 200) {
            EXPECT_EQ(header_names(response), "Access-Control-Allow-Origin, Content-Length") << c.name;
            EXPECT_EQ(header(response, "Content-Length"), "0");
            EXPECT_TRUE(response.body.empty()) << c.name;
        }
    }
}

TEST_F(AssetRequestTest, ServesOnlyGetAndHead)
{
    auto path = write(m_media / "a.mp3", "audio");
    // "get" is included to show that methods are matched case-sensitively.
    for (const char* method : { "POST", "PUT", "DELETE", "PATCH", "BREW", "get" }) {
        auto response = request(method, url_path(path));
        EXPECT_EQ(response.status, 405) << method;
        EXPECT_EQ(header_names(response), "Access-Control-Allow-Origin, Content-Length") << method;
    }
    EXPECT_EQ(request("GET", url_path(path)).body, "audio");
    auto head = request("HEAD", url_path(path));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), "5");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(AssetRequestTest, MethodIsCheckedBeforeThePath)
{
    // Both paths would be refused as outside the scope, so a 405 shows the method is checked
    // first.
    EXPECT_EQ(request("POST", "/").status, 405);
    EXPECT_EQ(request("POST", url_path(m_outside / "nothing")).status, 405);
}
