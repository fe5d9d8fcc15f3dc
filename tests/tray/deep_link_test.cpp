/*
 * Checks the deep-link rules and the helpers under them. Links are parsed as URLs and turned into
 * JSON payloads, query strings are split as form data, bytes are made into text that is valid
 * UTF-8, string batches are checked as a whole, and payloads are held back until the page first
 * takes them. Each table-driven test runs every case under SCOPED_TRACE so that a failure names
 * its input. The PendingDeepLinks tests depend on call order: deliver before and after take, and
 * reset_ready between.
 */
#include <gtest/gtest.h>

#include "deep_link/deep_link_payload.hpp"
#include "deep_link/form_urlencoded.hpp"
#include "deep_link/pending_deep_links.hpp"
#include "deep_link/url.hpp"
#include "util/utf8.hpp"

using namespace vorn_lib;
using namespace vorn_lib::deep_link;
using vorn::json;

namespace {

// Returns nullopt for a link that does not parse, so the cases cannot tell it apart from a parsed
// link with no payload.
std::optional<json> payload_of(const std::string& link)
{
    auto url = parse_url(link);
    if (!url)
        return std::nullopt;
    return deep_link_payload(*url);
}

} // namespace

TEST(DeepLinkPayload, FollowsTheLinkRules)
{
    struct Case {
        std::string link;
        std::optional<json> payload;
    };
    // Only "import" with the lowercase host and the "//" form gives an import payload. The first
    // url pair wins, "+" decodes to a space, and a bad escape such as %FF becomes U+FFFD while
    // "%zz" is kept as written. An import link with no query, an empty query or no url pair gives
    // nothing. Any other link of this scheme opens with its serialised form, lowercased, escaped
    // and with dot segments removed. Other schemes give nothing.
    const Case cases[] = {
        { "vorn://import?url=a%2Fb%3Fc%3D1", json { { "action", "import" }, { "url", "a/b?c=1" } } },
        { "vorn://import?x=1&url=a+b&url=c", json { { "action", "import" }, { "url", "a b" } } },
        { "vorn://import?url=", json { { "action", "import" }, { "url", "" } } },
        { "vorn://import?url", json { { "action", "import" }, { "url", "" } } },
        { "vorn://import?&&url=%E4%BD%A0&", json { { "action", "import" }, { "url", "你" } } },
        { "vorn://import?url=%FF%zz", json { { "action", "import" }, { "url", "\xEF\xBF\xBD%zz" } } },
        { "vorn://import", std::nullopt },
        { "vorn://import?x=1", std::nullopt },
        { "vorn://import?", std::nullopt },
        { "vorn://IMPORT?url=x", json { { "action", "open" }, { "url", "vorn://IMPORT?url=x" } } },
        { "vorn://read/42", json { { "action", "open" }, { "url", "vorn://read/42" } } },
        { "vorn:settings", json { { "action", "open" }, { "url", "vorn:settings" } } },
        { "VORN://read/42", json { { "action", "open" }, { "url", "vorn://read/42" } } },
        { "vorn:import?url=x", json { { "action", "open" }, { "url", "vorn:import?url=x" } } },
        { "vorn://read/a b", json { { "action", "open" }, { "url", "vorn://read/a%20b" } } },
        { "vorn://read/x/../y", json { { "action", "open" }, { "url", "vorn://read/y" } } },
        { "https://example.com/?url=x", std::nullopt },
        { "file:///tmp/x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(payload_of(c.link), c.payload);
    }
}

TEST(ParseUrl, SerialisesLikeTheUrlStandard)
{
    struct Case {
        std::string input;
        std::optional<std::string> serialized;
    };
    // Leading and trailing whitespace is trimmed and tabs and newlines inside are dropped. Port
    // "0080" serialises as 80. Spaces and quotes are escaped in path, query and fragment.
    // "vorn:/a/..//b" keeps "/." so that the path "//b" is not read as a host. Bad hosts, ports
    // above 65535, non-numeric ports, credentials with no host, a missing scheme, a scheme that
    // starts with a digit and empty input all fail.
    const Case cases[] = {
        { "  vorn://read/42 \n", "vorn://read/42" },
        { "vo\trn://re\nad", "vorn://read" },
        { "vorn://user:pw@host:0080/p?q#f", "vorn://user:pw@host:80/p?q#f" },
        { "vorn:///x", "vorn:///x" },
        { "vorn://h/\"q\"?a b#c d", "vorn://h/%22q%22?a%20b#c%20d" },
        { "vorn://h/%2e/x", "vorn://h/x" },
        { "vorn:/a/..//b", "vorn:/.//b" },
        { "vorn://ho st", std::nullopt },
        { "vorn://h:99999", std::nullopt },
        { "vorn://h:x", std::nullopt },
        { "vorn://user@", std::nullopt },
        { "not a url", std::nullopt },
        { "1vorn://x", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        // ASSERT stops the case before *c.serialized is dereferenced when the two sides disagree
        // on whether parsing worked.
        ASSERT_EQ(url.has_value(), c.serialized.has_value());
        if (url) {
            EXPECT_EQ(url->serialized, *c.serialized);
        }
    }
}

TEST(ParseUrl, TellsNoHostFromEmptyHost)
{
    EXPECT_EQ(parse_url("vorn:settings")->host, std::nullopt);
    EXPECT_EQ(parse_url("vorn:///x")->host, std::optional<std::string>(""));
    EXPECT_EQ(parse_url("vorn://import?url=x")->host, std::optional<std::string>("import"));
    EXPECT_EQ(parse_url("vorn://import")->query, std::nullopt);
    EXPECT_EQ(parse_url("vorn://import?")->query, std::optional<std::string>(""));
}

TEST(FormUrlencoded, SplitsAndDecodesPairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pieces are split on "&" and empty ones are skipped. The first "=" separates name from value,
    // and a piece with no "=" gets an empty value. "+" decodes to a space before percent-decoding,
    // so "%2B" stays "+".
    EXPECT_EQ(parse_form_urlencoded("a=1&&b&c=x=y&=z&%41+%42=%2B"),
        (Pairs { { "a", "1" }, { "b", "" }, { "c", "x=y" }, { "", "z" }, { "A B", "+" } }));
    EXPECT_EQ(parse_form_urlencoded(""), Pairs {});
    // A truncated escape such as "%4" is kept as literal text.
    EXPECT_EQ(parse_form_urlencoded("a=%4"), (Pairs { { "a", "%4" } }));
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Each ill-formed run becomes one U+FFFD. A truncated three-byte sequence gives one
    // replacement, even when an ASCII byte follows it. The encoded surrogate ED A0 80 and the
    // overlong C0 AF give one replacement per byte, because their first byte cannot start a valid
    // sequence.
    const Case cases[] = {
        { "plain", "plain" },
        { "\xE4\xBD\xA0", "\xE4\xBD\xA0" },
        { "a\xFF" "b", "a\xEF\xBF\xBD" "b" },
        { "\xE4\xBD", "\xEF\xBF\xBD" },
        { "\xE4\xBD" "x", "\xEF\xBF\xBD" "x" },
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::utf8_lossy(c.bytes), c.text);
}

TEST(UrlBatch, DropsABatchThatDoesNotParse)
{
    // A batch is accepted only as a whole. The input may be a JSON array or a string holding the
    // JSON text of one, and URLs of any scheme count. One unparseable entry, a non-string element,
    // malformed JSON text or an object rejects the entire batch.
    EXPECT_EQ(parse_url_batch(json::array({ "vorn://a", "https://x.test/" }))->size(), 2u);
    EXPECT_EQ(parse_url_batch(json(R"(["vorn://a"])"))->size(), 1u);
    EXPECT_FALSE(parse_url_batch(json::array({ "vorn://a", "not a url" })));
    EXPECT_FALSE(parse_url_batch(json::array({ 1 })));
    EXPECT_FALSE(parse_url_batch(json("[not json")));
    EXPECT_FALSE(parse_url_batch(json::object()));
}

TEST(PendingDeepLinks, QueuesUntilTheFirstTakeThenEmits)
{
    PendingDeepLinks pending;
    // A new queue is not ready, so deliveries are held.
    EXPECT_FALSE(pending.ready());
    EXPECT_EQ(pending.deliver(json { { "n", 1 } }), PendingDeepLinks::Delivery::Queued);
    EXPECT_EQ(pending.deliver(json { { "n", 2 } }), PendingDeepLinks::Delivery::Queued);
    // The first take hands back the queued payloads in arrival order and makes the queue ready.
    // Later deliveries are reported as Emit and are not queued.
    auto taken = pending.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["n"], 1);
    EXPECT_EQ(taken[1]["n"], 2);
    EXPECT_TRUE(pending.take().empty());
    EXPECT_EQ(pending.deliver(json { { "n", 3 } }), PendingDeepLinks::Delivery::Emit);
    EXPECT_EQ(pending.queued(), 0u);
}

TEST(PendingDeepLinks, ResetQueuesAgainUntilTheNextTake)
{
    PendingDeepLinks pending;
    pending.take();
    // reset_ready makes deliveries queue again until the next take.
    pending.reset_ready();
    EXPECT_EQ(pending.deliver(json { { "n", 4 } }), PendingDeepLinks::Delivery::Queued);
    EXPECT_EQ(pending.take().size(), 1u);
}
