/*
 * Checks the logger end to end by running the separate log probe program under different VORN_LOG
 * and VORN_LOG_STYLE settings and searching what it writes to standard error. The probe logs
 * debug, info and warn records for two targets and one error record carrying control bytes, so
 * most tests assert which of those lines appear and how they look; the last test calls the
 * escaping functions directly.
 */
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "framework/log.hpp"
#include "support/built_path.hpp"

namespace {

// Runs the probe with the given environment assignments and returns its standard error.
std::string run_probe(const std::string& environment)
{
    // Both variables are unset first so the caller's environment cannot leak in; the redirections,
    // applied left to right, point standard error at the pipe and then send standard output to
    // /dev/null, so only standard error is captured.
    std::string command = "env -u VORN_LOG -u VORN_LOG_STYLE " + environment + " " + vorn_test::built_path(LOG_PROBE) + " 2>&1 >/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

TEST(Logger, UnsetFilterShowsInfoAndHidesDebug)
{
    auto output = run_probe("");
    EXPECT_NE(output.find("vorn_lib: info record"), std::string::npos) << output;
    EXPECT_NE(output.find("vorn_lib::core: warn record"), std::string::npos) << output;
    EXPECT_EQ(output.find("debug record"), std::string::npos) << output;
}

TEST(Logger, LinesCarryUtcSecondsLevelAndTarget)
{
    auto output = run_probe("VORN_LOG_STYLE=never");
    // With debug hidden, the first line the probe writes is vorn_lib's info record.
    auto line = output.substr(0, output.find('\n'));
    // 2026-12-13T19:06:33Z info  vorn_lib: info record
    ASSERT_GE(line.size(), 21u) << output;
    // Positions in a YYYY-MM-DDTHH:MM:SSZ stamp: index 4 is the first dash, 10 the T and 19 the Z,
    // which the size check of 21 keeps in range.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_EQ(line[19], 'Z');
    EXPECT_NE(line.find("info  vorn_lib: info record"), std::string::npos) << line;
}

TEST(Logger, TargetDirectivesOverrideTheDefaultLevel)
{
    auto output = run_probe("VORN_LOG=warn,vorn_lib::core=debug");
    // The search text has a colon and a space after vorn_lib, so it cannot match inside a
    // vorn_lib::core line.
    EXPECT_EQ(output.find("vorn_lib: info record"), std::string::npos) << output;
    EXPECT_NE(output.find("vorn_lib: warn record"), std::string::npos) << output;
    EXPECT_NE(output.find("vorn_lib::core: debug record"), std::string::npos) << output;
}

TEST(Logger, StyleNeverWritesNoColourCodesAndAlwaysDoes)
{
    // The probe's outside record holds a raw escape byte, so the never case also shows that byte
    // is escaped rather than passed through.
    EXPECT_EQ(run_probe("VORN_LOG_STYLE=never").find("\x1b["), std::string::npos);
    EXPECT_NE(run_probe("VORN_LOG_STYLE=always").find("\x1b["), std::string::npos);
}

TEST(Logger, MalformedDirectiveIsWarnedAboutAndTheRestApplies)
{
    auto output = run_probe("'VORN_LOG=vorn_lib=loud,vorn_lib::core=debug'");
    // The bad level rejects only its own directive.
    EXPECT_NE(output.find("warning: invalid logging spec 'vorn_lib=loud'"), std::string::npos) << output;
    EXPECT_NE(output.find("vorn_lib::core: debug record"), std::string::npos) << output;
}

TEST(Logger, OutsideTextCannotStartALineOrWriteControlBytes)
{
    auto output = run_probe("VORN_LOG_STYLE=never");
    EXPECT_EQ(output.find('\0'), std::string::npos);
    EXPECT_EQ(output.find('\r'), std::string::npos);
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    auto at = output.find("outside record ");
    ASSERT_NE(at, std::string::npos) << output;
    auto line = output.substr(at, output.find('\n', at) - at);
    EXPECT_EQ(line, "outside record /media/a\\nforged: line\\0nul\\r\\x1b[31mred\\u009b");
    EXPECT_EQ(output.find("\nforged"), std::string::npos);
}

TEST(Logger, EscapesEveryControlCharacterAndNothingElse)
{
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        { "plain text, 中文 and é", "plain text, 中文 and é" },
        { "a\nb", "a\\nb" },
        { "a\r\nb", "a\\r\\nb" },
        { std::string("a\0b", 3), "a\\0b" },
        { "tab\there", "tab\\there" },
        { "\x01\x1f\x7f", "\\x01\\x1f\\x7f" },
        { "\x1b[2J", "\\x1b[2J" },
        { "\xc2\x85 next line, \xc2\x9b csi", "\\u0085 next line, \\u009b csi" },
        { "\xc2\xa0 no-break space stays", "\xc2\xa0 no-break space stays" },
        { "back\\slash stays", "back\\slash stays" },
        { "\xc2", "\xc2" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::escape_log_text(c.text), c.logged) << c.logged;
        // needs_log_escape must be true exactly for inputs that escaping changes, and false for
        // no-break space, backslash and a lone lead byte.
        EXPECT_EQ(framework::needs_log_escape(c.text), c.text != c.logged) << c.logged;
    }
}

} // namespace
