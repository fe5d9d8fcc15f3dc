/*
 * Unit tests for the code that reads the Core's output, run without any process: the exact shape
 * of error answers, the framer that splits byte chunks into lines, UTF-8 validation, Unicode
 * trimming and character counting, the classifier that routes one output line to a kind, the
 * depth-bounded JSON parser, matching answers to pending calls by id and generation, the answer
 * channel, and the choice of exit message. Each test feeds fixed inputs and compares them with
 * exact expected values, so byte formats, limits and boundary cases are pinned down.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_lines.hpp"
#include "core/core_readers.hpp"
#include "core/line_framer.hpp"
#include "core/pending_calls.hpp"
#include "core/text.hpp"
#include "util/bounded_json.hpp"
#include "util/utf8.hpp"

namespace {

using namespace vorn_lib::core;
using vorn::json;

TEST(CoreErrorResponse, HasTheExactSerialisedForm)
{
    // Keys come out in sorted order and the message stays raw UTF-8 rather than escaped.
    EXPECT_EQ(vorn::dump_json(core_error_response(7, "Vorn Core 已停止")),
        R"({"error":{"code":-32000,"data":{"code":"core_exited"},"message":"Vorn Core 已停止"},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(vorn::dump_json(busy_response(9)),
        R"({"error":{"code":-32000,"data":{"code":"busy"},"message":"Vorn Core 没有回应"},"id":9,"jsonrpc":"2.0"})");
}

// Feeds each chunk in turn with a handler that always continues, then calls finish so a last line
// without a line feed is still delivered.
std::vector<std::string> frame(const std::vector<std::string>& chunks)
{
    LineFramer framer;
    std::vector<std::string> lines;
    auto on_line = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    for (auto& chunk : chunks)
        framer.feed(chunk.data(), chunk.size(), on_line);
    framer.finish(on_line);
    return lines;
}

TEST(LineFramer, SplitsAtLineFeedsAcrossChunks)
{
    // A line may span chunks ("b" plus "c"), an empty line between two line feeds is kept, and the
    // unterminated "d" comes from finish.
    EXPECT_EQ(frame({ "a\nb", "c\n", "\nd" }), (std::vector<std::string> { "a", "bc", "", "d" }));
    // A CR is dropped only right before an LF, even when the two arrive in different chunks; a
    // lone trailing CR stays in the line.
    EXPECT_EQ(frame({ "x\r\n", "y\r", "\n" }), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(frame({ "only\r" }), (std::vector<std::string> { "only\r" }));
    // A 100000-byte line is delivered whole, with no length cut.
    EXPECT_EQ(frame({ std::string(100000, 'q') + "\n" }).at(0).size(), 100000u);
}

TEST(LineFramer, StopsWhenTheHandlerSaysSo)
{
    LineFramer framer;
    std::vector<std::string> lines;
    std::string data = "one\ntwo\nthree\n";
    // The handler returns false on "two", so feed returns false at once and "three" is never
    // delivered.
    bool went_on = framer.feed(data.data(), data.size(), [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "two";
    });
    EXPECT_FALSE(went_on);
    EXPECT_EQ(lines, (std::vector<std::string> { "one", "two" }));
}

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    std::vector<Case> cases = {
        { "plain", true },
        { "中文 ✓ 😀", true },
        { "\xff", false },
        { "\xc0\xaf", false },          // overlong
        { "\xed\xa0\x80", false },      // surrogate
        { "\xf4\x90\x80\x80", false },  // above U+10FFFF
        { "\xe4\xb8", false },          // cut short
        { "\x80", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(vorn::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, TrimsUnicodeWhiteSpaceAndCountsScalarValues)
{
    // Trimming covers ASCII whitespace and also U+3000 and U+00A0; input made only of whitespace
    // gives an empty string.
    EXPECT_EQ(trim_whitespace(" \t x y \r\n"), "x y");
    EXPECT_EQ(trim_whitespace("\u3000全角\u00a0"), "全角");
    EXPECT_EQ(trim_whitespace("   "), "");
    // Counts scalar values, not bytes: "a中😀" is 1+3+4 bytes but 3 characters, and first_chars cuts
    // on the same boundaries.
    EXPECT_EQ(count_chars("a中😀"), 3u);
    EXPECT_EQ(first_chars("a中😀b", 3), "a中😀");
}

// Builds depth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct RouteCase {
    std::string line;
    CoreLineKind kind;
};

TEST(RouteCoreLine, ClassifiesEveryKindOfLine)
{
    // Only a non-negative integer id that fits in 64 bits makes an answer, and -0 counts: string,
    // float, exponent, negative and 2^64 ids are ignored; a non-string method beside a result
    // still gives an answer; JSON that is not an object is ignored.
    std::vector<RouteCase> cases = {
        { "", CoreLineKind::Blank },
        { " \t ", CoreLineKind::Blank },
        { "not json", CoreLineKind::NotJson },
        { "{\"id\":1", CoreLineKind::NotJson },
        { "[1,2]", CoreLineKind::Ignored },
        { "42", CoreLineKind::Ignored },
        { R"({"method":"event","params":{"event":"x","data":1}})", CoreLineKind::Event },
        { R"({"method":"event","params":null})", CoreLineKind::Event },
        { R"({"method":"event"})", CoreLineKind::EventWithoutParams },
        { R"({"id":3,"method":"secret.get","params":{"ref":"a"}})", CoreLineKind::SecretGet },
        { R"({"id":3,"method":"files.open","params":{}})", CoreLineKind::UnknownRequest },
        { R"({"id":3,"result":{}})", CoreLineKind::Answer },
        { R"({"id":3,"method":5,"result":{}})", CoreLineKind::Answer },
        { R"({"id":-0,"result":{}})", CoreLineKind::Answer },
        { R"({"id":"3","result":{}})", CoreLineKind::Ignored },
        { R"({"id":3.0,"result":{}})", CoreLineKind::Ignored },
        { R"({"id":3e0,"result":{}})", CoreLineKind::Ignored },
        { R"({"id":-3,"result":{}})", CoreLineKind::Ignored },
        { R"({"id":18446744073709551616,"result":{}})", CoreLineKind::Ignored },
        { R"({"result":{}})", CoreLineKind::Ignored },
        // Nesting: the line's own object takes one level of the bound.
        { "{\"method\":\"event\",\"params\":" + nested(127) + "}", CoreLineKind::Event },
        { "{\"method\":\"event\",\"params\":" + nested(128) + "}", CoreLineKind::NotJson },
        { "{\"id\":1,\"result\":" + nested(127) + "}", CoreLineKind::Answer },
        { "{\"id\":1,\"result\":" + nested(128) + "}", CoreLineKind::NotJson },
        { "{\"id\":1,\"result\":" + nested(100000) + "}", CoreLineKind::NotJson },
    };
    // With the line's object as one level, 127 inner levels make 128 and pass, while 128 inner
    // levels make 129 and become NotJson; 100000 levels are refused the same way.
    for (auto& c : cases)
        EXPECT_EQ(route_core_line(c.line).kind, c.kind) << c.line.substr(0, 80);
}

TEST(BoundedJson, CountsBracketsOutsideStringsOnly)
{
    struct Case {
        std::string text;
        vorn::JsonParse status;
    };
    // Brackets inside strings do not count: an escaped quote keeps the string open over the 500
    // brackets, but an escaped backslash ends the string so the brackets after it count and pass
    // 128; leading closers, an unterminated string, trailing text and a lone surrogate escape are
    // Invalid.
    std::vector<Case> cases {
        { nested(128), vorn::JsonParse::Parsed },
        { nested(129), vorn::JsonParse::TooDeep },
        { std::string(129, '{'), vorn::JsonParse::TooDeep },
        { "[\"" + std::string(500, '[') + "\"]", vorn::JsonParse::Parsed },
        { "[\"\\\"" + std::string(500, '[') + "\"]", vorn::JsonParse::Parsed },
        { "[\"\\\\\"" + std::string(500, '[') + "]", vorn::JsonParse::TooDeep },
        { std::string(200, ']') + "[1]", vorn::JsonParse::Invalid },
        { "[\"unterminated " + std::string(500, '['), vorn::JsonParse::Invalid },
        { "{\"a\":1} x", vorn::JsonParse::Invalid },
        { "\"\\ud800\"", vorn::JsonParse::Invalid },
    };
    for (const auto& c : cases) {
        auto parsed = vorn::parse_bounded_json(c.text);
        EXPECT_EQ(parsed.status, c.status) << c.text.substr(0, 40);
        // Any status other than Parsed leaves a discarded value.
        EXPECT_EQ(parsed.value.is_discarded(), c.status != vorn::JsonParse::Parsed) << c.text.substr(0, 40);
    }
}

TEST(RouteCoreLine, CopiesWhatEachKindCarries)
{
    // Spaces around the line are trimmed before parsing, and an event's payload is its params.
    auto event = route_core_line(R"(  {"method":"event","params":{"data":1}}  )");
    EXPECT_EQ(event.payload, json::parse(R"({"data":1})"));

    auto null_params = route_core_line(R"({"method":"event","params":null})");
    EXPECT_TRUE(null_params.payload.is_null());

    // A string id is kept as it is for a secret request.
    auto secret = route_core_line(R"({"id":"abc","method":"secret.get","params":{"ref":"openai"}})");
    EXPECT_EQ(secret.request_id, json("abc"));
    EXPECT_EQ(secret.ref, "openai");

    // A missing or non-string ref, or params that are not an object, still route as SecretGet with
    // an empty ref.
    for (auto line : { R"({"method":"secret.get"})", R"({"id":1,"method":"secret.get","params":{"ref":5}})",
             R"({"id":1,"method":"secret.get","params":[]})" }) {
        auto routed = route_core_line(line);
        EXPECT_EQ(routed.kind, CoreLineKind::SecretGet);
        EXPECT_EQ(routed.ref, "");
    }
    // Without an id the request id is null.
    EXPECT_TRUE(route_core_line(R"({"method":"secret.get"})").request_id.is_null());

    // An answer's payload is the whole line, not just its result.
    auto answer = route_core_line(R"({"id":12,"jsonrpc":"2.0","result":{"ok":true}})");
    EXPECT_EQ(answer.answer_id, 12u);
    EXPECT_EQ(answer.payload, json::parse(R"({"id":12,"jsonrpc":"2.0","result":{"ok":true}})"));

    EXPECT_EQ(route_core_line(R"({"method":"nope"})").method, "nope");
    EXPECT_EQ(route_core_line(" x ").trimmed, "x");
}

TEST(DeliverAnswer, MatchesIdAndGenerationOnly)
{
    PendingCalls pending;
    auto [sender_a, receiver_a] = AnswerChannel::make();
    auto [sender_b, receiver_b] = AnswerChannel::make();
    // Each entry pairs a generation with a sender: id 1 belongs to generation 5, id 2 to
    // generation 4.
    pending[1] = { 5, std::move(sender_a) };
    pending[2] = { 4, std::move(sender_b) };

    // Both id and generation must match; a miss returns false and leaves the entry, a hit removes
    // it and sends the value.
    EXPECT_FALSE(deliver_answer(pending, 2, 5, json("wrong generation")));
    EXPECT_FALSE(deliver_answer(pending, 3, 5, json("no entry")));
    EXPECT_TRUE(deliver_answer(pending, 1, 5, json("right")));
    EXPECT_EQ(pending.count(1), 0u);
    EXPECT_EQ(pending.count(2), 1u);
    auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    EXPECT_EQ(receiver_a.wait_until(soon), json("right"));
    // Receiver b's sender is still in the map, so the wait ends at the 10 ms deadline with
    // nothing.
    EXPECT_EQ(receiver_b.wait_until(soon), std::nullopt);
}

TEST(AnswerChannel, DroppedSenderWakesTheReceiverWithNothing)
{
    auto [sender, receiver] = AnswerChannel::make();
    { auto dropped = std::move(sender); }
    auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.wait_until(far), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

struct MessageCase {
    std::vector<std::string> kept;
    std::string message;
};

TEST(ExitMessage, ChoosesTheFirstErrorLineElseTheLastLine)
{
    std::string long_line(300, 'x');
    std::string exact(240, 'y');
    std::string wide(241, 'z');
    // Nothing kept gives the fallback; with no error line the last line wins; the first error-like
    // line wins and is trimmed; longer messages keep 240 characters plus an ellipsis, counted in
    // characters, so "中" plus 241 z (242 characters) keeps "中" and 239 z.
    std::vector<MessageCase> cases = {
        { {}, "Vorn Core 异常退出" },
        { { "starting", "listening" }, "listening" },
        { { "boot", "TypeError: x is undefined", "at a", "at b", "at c", "at d", "at e" },
            "TypeError: x is undefined" },
        { { "Error: first", "ReferenceError: second" }, "Error: first" },
        { { "  SyntaxError: padded  " }, "SyntaxError: padded" },
        { { long_line }, std::string(240, 'x') + "…" },
        { { exact }, exact },
        { { "中" + wide }, "中" + std::string(239, 'z') + "…" },
    };
    for (auto& c : cases)
        EXPECT_EQ(choose_exit_message(c.kept), c.message);
}

} // namespace
