/*
 * Tests the updater's parts one at a time: semantic version ordering, minisign keys and signatures
 * (including the signed version in the trusted comment), RFC 3339 dates, manifest parsing, the
 * update URL rule, HTTP downloads from a loopback server, and installing a package into an
 * existing prefix. The install tests take a snapshot of the prefix before each attempt. A refused
 * or failed install must leave the prefix byte for byte as it was, with nothing new beside it.
 * Packages come from the tar tool when names are ordinary, and from libarchive or a hand-written
 * header when tar would clean or refuse the names.
 */
#include <gtest/gtest.h>

#include <map>

#include "framework/updater/http_fetch.hpp"
#include "framework/updater/manifest.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/semver.hpp"
#include "framework/updater/tree_install.hpp"
#include "framework/updater/updater.hpp"
#include "loopback_http_server.hpp"
#include "update_test_support.hpp"

#include <archive.h>
#include <archive_entry.h>

using namespace framework::updater;
using namespace update_test;

TEST(SemanticVersion, OrdersByPrecedence)
{
    // Each version ranks below the next.
    const char* ascending[] = { "0.2.2", "0.2.3-alpha", "0.2.3-alpha.1", "0.2.3-alpha.beta", "0.2.3-beta",
        "0.2.3-beta.2", "0.2.3-beta.11", "0.2.3-rc.1", "0.2.3", "0.2.4", "0.10.0", "1.0.0" };
    // i + 1 < size keeps the pair in range; the 12 versions give 11 neighbouring pairs, and each
    // pair is checked in both directions.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_version(ascending[i]);
        auto higher = parse_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(compare_versions(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_versions(*higher, *lower), 0);
    }
}

TEST(SemanticVersion, IgnoresBuildMetadataAndAcceptsLeadingV)
{
    // Build metadata takes no part in precedence and a leading v is accepted, so both sides
    // compare as 1.0.0.
    EXPECT_EQ(compare_versions(*parse_version("1.0.0+exp.sha.5"), *parse_version("v1.0.0")), 0);
}

TEST(SemanticVersion, RejectsMalformedText)
{
    // Covers missing or extra core parts, a leading zero in a core number or in a numeric
    // pre-release identifier, empty pre-release or build sections, and a non-numeric core.
    for (const char* text : { "", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "1.2.3+", "a.b.c" })
        EXPECT_FALSE(parse_version(text)) << text;
}

class Minisign : public ::testing::Test {
protected:
    // Declared before the keys, so in member order the directory exists when the keys are
    // constructed.
    TempDir m_dir;
    SigningKey m_key { m_dir.path() / "key" };
    // A second key in its own directory, so its last.sig never overwrites the first key's.
    SigningKey m_other_key { m_dir.path() / "other" };

    fs::path file_with(const std::string& bytes)
    {
        // Always the same path; each call replaces its contents.
        auto path = m_dir.path() / "data.bin";
        write_file(path, bytes);
        return path;
    }
};

TEST_F(Minisign, PublicKeyFileIs152Base64Characters)
{
    EXPECT_EQ(m_key.public_key().size(), 152u);
    EXPECT_TRUE(parse_minisign_public_key(m_key.public_key()));
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures)
{
    // The same bytes, signed in both minisign formats, must verify against one public key.
    auto key = *parse_minisign_public_key(m_key.public_key());
    auto path = file_with("package bytes");
    for (auto format : { SigningKey::Format::Prehashed, SigningKey::Format::Legacy })
        EXPECT_TRUE(verify_minisign(key, m_key.sign(path, format), "package bytes"));
}

TEST_F(Minisign, RefusesTamperedDataOtherKeysAndBrokenSignatures)
{
    auto key = *parse_minisign_public_key(m_key.public_key());
    auto path = file_with("package bytes");
    auto good = m_key.sign(path);
    // One changed byte in the data, a signature from the other key, text that is not base64, and a
    // decoded file too short to hold a signature each expect a different error, so each check is
    // shown to catch its own case.
    EXPECT_EQ(verify_minisign(key, good, "package bytez").error(), "更新包签名校验失败");
    EXPECT_EQ(
        verify_minisign(key, m_other_key.sign(path), "package bytes").error(), "更新包签名的密钥与配置的公钥不符");
    EXPECT_EQ(verify_minisign(key, "not base64 !!", "package bytes").error(), "更新包签名格式无效");
    EXPECT_EQ(
        verify_minisign(key, base64("untrusted comment: x\nshort\n"), "package bytes").error(), "更新包签名格式无效");
}

TEST_F(Minisign, RefusesATamperedTrustedComment)
{
    auto key = *parse_minisign_public_key(m_key.public_key());
    auto path = file_with("package bytes");
    // Signed only for the side effect; the last.sig it writes is read back and edited.
    m_key.sign(path);
    auto text = read_file(m_dir.path() / "key" / "last.sig");
    auto at = text.find("trusted comment: vorn 0.3.0");
    ASSERT_NE(at, std::string::npos);
    // 27 is the length of the matched text, 17 for the label plus 10 for the version, so only the
    // version digits change and the rest of the signature file stays as signed.
    text.replace(at, 27, "trusted comment: vorn 9.3.0");
    EXPECT_EQ(verify_minisign(key, base64(text), "package bytes").error(), "更新包签名的可信注释校验失败");
}

// The signed trusted comment, not the unsigned manifest, decides which version gets installed.
TEST_F(Minisign, TheSignedVersionMustBeTheOfferedOneAndNewer)
{
    // The cases expect a trusted comment that starts with another name, or that is empty, to count
    // as stating no version, so the package name set here is the prefix a version is read after.
    auto config = std::make_shared<UpdaterConfig>();
    config->package_name = "vorn";
    struct Case {
        const char* offered;
        const char* comment;
        const char* error; // nullptr: accepted
    } cases[] = {
        { "0.3.0", "vorn 0.3.0", nullptr },
        { "v0.3.0", "vorn 0.3.0+build.7", nullptr },
        { "9.9.9", "vorn 0.3.0", "更新包签名里的版本（0.3.0）与更新清单的版本（9.9.9）不符，拒绝安装" },
        { "0.3.0", "vorn 0.2.0", "更新包签名里的版本（0.2.0）与更新清单的版本（0.3.0）不符，拒绝安装" },
        { "0.3.0", "vorn test", "更新包签名里的版本（test）与更新清单的版本（0.3.0）不符，拒绝安装" },
        { "0.2.0", "vorn 0.2.0", "更新包的版本 0.2.0 不比正在运行的 0.2.3 新，拒绝安装" },
        { "0.2.3", "vorn 0.2.3", "更新包的版本 0.2.3 不比正在运行的 0.2.3 新，拒绝安装" },
        { "0.3.0", "other 0.3.0", "更新包签名里没有写明版本，拒绝安装" },
        { "0.3.0", "", "更新包签名里没有写明版本，拒绝安装" },
    };
    auto path = file_with("package bytes");
    // v0.3.0 against a signed 0.3.0+build.7 passes because a leading v and build metadata do not
    // affect the comparison. With 0.3.0 offered and 0.2.0 signed, the mismatch is reported rather
    // than the age. A version equal to the running 0.2.3 is refused, so an update must be strictly
    // newer.
    for (const auto& c : cases) {
        // Labels any failure with the trusted comment of the case being checked.
        SCOPED_TRACE(c.comment);
        FoundUpdate update;
        update.version = c.offered;
        update.current_version = "0.2.3";
        update.config = config;
        update.public_key = *parse_minisign_public_key(m_key.public_key());
        // A fresh signature for each case, since each trusted comment differs.
        update.signature = m_key.sign(path, SigningKey::Format::Prehashed, c.comment);
        auto verified = verify(update, "package bytes");
        if (c.error)
            EXPECT_EQ(verified.error(), c.error);
        else
            EXPECT_TRUE(verified) << verified.error();
    }
}

TEST_F(Minisign, RefusesMalformedPublicKeys)
{
    // An empty key, a bare fragment that is not a base64-encoded key file, and a key file whose
    // key line is too short.
    for (std::string key : { std::string(), std::string("RWS/bI9XU5GdvLjZ"), base64("untrusted comment: x\nRWQ=\n") })
        EXPECT_FALSE(parse_minisign_public_key(key)) << key;
}

TEST(Rfc3339, KeepsTheStatedOffset)
{
    // 23:30 at -08:00 is 07:30 UTC on the 6th, yet the parsed day stays 5 and the offset is kept
    // as -480 minutes (8 × 60), so the stated offset is not folded into the fields.
    auto at = parse_rfc3339("2024-05-05T23:30:00-08:00");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->year, 2024);
    EXPECT_EQ(at->day, 5u);
    EXPECT_EQ(at->offset_minutes, -480);
    // Fractional seconds and the 29th of February in a leap year both parse.
    EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00.123Z"));
    // Refused, in order: February 29 in a non-leap year, month 13, a date with no time, hour 25, a
    // one-digit offset hour, and free text.
    for (const char* bad : { "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-05", "2024-05-05T25:00:00Z",
             "2024-05-05T23:30:00+8:00", "yesterday" })
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Manifest, ReadsThePlatformEntry)
{
    // url and signature come only from the entry under the requested platform key; version, notes
    // and pub_date are read at the top level.
    auto manifest = parse_manifest(
        R"({"version":"0.3.0","notes":"n","pub_date":"2024-05-05T23:30:00-08:00",
            "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}}})",
        "linux-x86_64");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, "0.3.0");
    EXPECT_EQ(manifest->notes, "n");
    EXPECT_EQ(manifest->url, "https://h/p.tar.gz");
    EXPECT_EQ(manifest->signature, "c2ln");
    ASSERT_TRUE(manifest->pub_date);
}

TEST(Manifest, RefusesMissingOrIllTypedParts)
{
    // In order: not an object, not JSON, no version, no entry for the requested platform, an entry
    // without a signature, notes of the wrong type, and a pub_date that is not RFC 3339.
    const char* bad[] = {
        "[]",
        "not json",
        R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
        R"({"version":"1.0.0","notes":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.0","pub_date":"soon","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(parse_manifest(text, "linux-x86_64")) << text;
}

TEST(UpdateUrl, AllowsHttpsAndLoopbackHttpOnly)
{
    EXPECT_TRUE(update_url_allowed("https://download.example/latest.json"));
    EXPECT_TRUE(update_url_allowed("http://127.0.0.1:8080/latest.json"));
    EXPECT_TRUE(update_url_allowed("http://localhost/latest.json"));
    EXPECT_TRUE(update_url_allowed("http://[::1]:9/x"));
    EXPECT_FALSE(update_url_allowed("http://download.example/latest.json"));
    // Hosts that only begin with a loopback name are refused, so the whole host must match. Other
    // schemes are refused even on loopback.
    EXPECT_FALSE(update_url_allowed("http://127.0.0.1.example/latest.json"));
    EXPECT_FALSE(update_url_allowed("http://localhost.example/latest.json"));
    EXPECT_FALSE(update_url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(update_url_allowed("ftp://127.0.0.1/x"));
}

TEST(HttpGet, DeliversChunksWithTheDeclaredLength)
{
    LoopbackHttpServer server;
    server.set("/p", { .body = std::string(1000, 'x'), .chunk = 100 });
    uint64_t seen = 0;
    std::optional<uint64_t> length;
    // The callback gets each piece along with the total the response declared. The pieces must add
    // up to the whole body, and the total must equal its 1000 bytes.
    auto body = http_get({ .url = server.url("/p") }, [&](std::string_view chunk, std::optional<uint64_t> total) {
        seen += chunk.size();
        length = total;
    });
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 1000u);
    EXPECT_EQ(seen, 1000u);
    EXPECT_EQ(length, 1000u);
}

TEST(HttpGet, FailsOnStatusTruncationAndSize)
{
    LoopbackHttpServer server;
    server.set("/missing-status", { .status = 500, .body = "oops" });
    server.set("/truncated", { .body = std::string(100, 'x'), .declared_length = 500 });
    server.set("/big", { .body = std::string(2000, 'x') });
    // A non-success status becomes an error that carries its code, including 404 for a path the
    // server was never given.
    EXPECT_EQ(http_get({ .url = server.url("/missing-status") }).error(), "更新服务器返回了状态 500");
    EXPECT_EQ(http_get({ .url = server.url("/nowhere") }).error(), "更新服务器返回了状态 404");
    // The route declares 500 bytes but sends 100, so the transfer ends short and the error carries
    // the request-failure prefix.
    auto truncated = http_get({ .url = server.url("/truncated") });
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().starts_with("更新请求失败：")) << truncated.error();
    // A 2000-byte body against a 1000-byte limit is refused as too large.
    EXPECT_EQ(http_get({ .url = server.url("/big"), .max_bytes = 1000 }).error(), "更新服务器返回的内容过大");
}

TEST(HttpGet, RefusesADeclaredLengthOverTheLimitBeforeTheBody)
{
    LoopbackHttpServer server;
    // The declared 2 GiB (2 << 30) is over the 1 GiB limit (1 << 30), while the real body is only
    // 256 KiB.
    server.set("/huge", { .body = std::string(256 * 1024, 'x'), .declared_length = size_t(2) << 30 });
    uint64_t written = 0;
    int chunks = 0;
    auto result = http_get_to(
        { .url = server.url("/huge"), .timeout_kind = TimeoutKind::Stall, .max_bytes = uint64_t(1) << 30 },
        [&](std::string_view chunk) {
            written += chunk.size();
            return vorn::Result<void>();
        },
        [&](std::string_view, std::optional<uint64_t>) { ++chunks; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新服务器返回的内容过大");
    // Zero bytes written and zero progress calls show that the refusal came from the declared
    // length, before any of the body was delivered.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(chunks, 0);
}

TEST(HttpGet, ABodyArrivingTooSlowlyEndsWithAnError)
{
    LoopbackHttpServer server;
    // Two bytes a second against a floor of 64 bytes a second over each second.
    server.set("/trickle", { .body = std::string(400, 'x'), .chunk = 2, .pause = std::chrono::milliseconds(500) });
    uint64_t written = 0;
    // With a 500 ms pause per 2-byte piece, the 400-byte body needs 200 pieces, far past the
    // one-second window, and the rate stays under 64 bytes a second, so the download must stop
    // early.
    auto result = http_get_to({ .url = server.url("/trickle"),
                                  .timeout = std::chrono::seconds(1),
                                  .timeout_kind = TimeoutKind::Stall,
                                  .min_bytes_per_second = 64 },
        [&](std::string_view chunk) {
            written += chunk.size();
            return vorn::Result<void>();
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新下载太慢，已停止；请稍后再试");
    // Fewer than 400 bytes reached the writer, so the stop came before the body ended.
    EXPECT_LT(written, 400u);
}

TEST(HttpGet, AFailingWriterEndsTheRequestWithItsText)
{
    LoopbackHttpServer server;
    server.set("/p", { .body = std::string(1000, 'x'), .chunk = 100 });
    auto result = http_get_to({ .url = server.url("/p") },
        [](std::string_view) -> vorn::Result<void> { return vorn::make_error("写入更新缓存失败：磁盘已满"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "写入更新缓存失败：磁盘已满");
}

namespace {

// A .tar.gz with regular-file entries named exactly as given (tar itself would clean the names).
std::string handmade_tar_gz(const std::vector<std::pair<std::string, std::string>>& files)
{
    // A fixed 8 MiB buffer, enough for the largest archive built here (10,001 empty entries);
    // libarchive reports through used how many bytes it wrote.
    std::string out(8 << 20, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // The restricted pax format stores entry names as given, including .. parts and leading
    // slashes.
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& [name, content] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, la_int64_t(content.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Trims the buffer to the archive's real length.
    out.resize(used);
    return out;
}

// A plain tar holding only the header of one regular file that declares `size` bytes: enough for an
// unpacker that must refuse it before reading its body.
std::string tar_header_only(const std::string& name, uint64_t size)
{
    // A single 512-byte ustar header block, with no body and no end-of-archive blocks after it.
    std::string header(512, '\0');
    auto field = [&](size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    auto octal = [](uint64_t value, int width) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llo", width, static_cast<unsigned long long>(value));
        return std::string(text);
    };
    field(0, name);
    // Fields sit at their ustar offsets: mode at 100, uid 108, gid 116, size 124, mtime 136. Each
    // is zero-padded octal, and the last byte of each field is left as NUL.
    field(100, octal(0644, 7));
    field(108, octal(0, 7));
    field(116, octal(0, 7));
    // Eleven octal digits hold up to 8^11 - 1 = 8589934591; 5 GiB is 5368709120, so the declared
    // size fits.
    field(124, octal(size, 11));
    field(136, octal(0, 11));
    // Type '0' marks a regular file.
    header[156] = '0';
    field(257, std::string("ustar\0", 6));
    field(263, "00");
    // While the sum is taken, the checksum field counts as eight spaces.
    header.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    // The checksum is the byte sum written as six octal digits, then a NUL and a space.
    field(148, octal(sum, 6) + std::string("\0 ", 2));
    return header;
}

} // namespace

class TreeInstall : public ::testing::Test {
protected:
    TempDir m_dir;
    // The root sits one level below opt, so siblings can check that nothing was left in opt beside
    // it.
    fs::path m_root = m_dir.path() / "opt" / "vorn";
    // Lists bin/vorn and bin/vorn-core, plus the share/vorn directory; the partial-package test
    // expects a refusal when bin/vorn-core is absent.
    TreeLayout m_layout { { "bin/vorn", "bin/vorn-core" }, { "share/vorn" } };

    // Each test starts from an installed 0.2.3 tree.
    void SetUp() override { make_tree(m_root, "0.2.3"); }

    std::string package_of(const std::string& version) { return read_file(make_package(m_dir.path(), version)); }

    // members is passed unquoted, so several space-separated names become several tar members, and
    // "." packs the whole tree. Each call overwrites the same custom.tar.gz.
    std::string tar_of(const fs::path& tree, const std::string& members)
    {
        auto out = m_dir.path() / "custom.tar.gz";
        run("tar -czf " + shell_quoted(out) + " -C " + shell_quoted(tree) + " " + members);
        return read_file(out);
    }

    // Reads dict.db, whose text make_tree sets to "dictionary " followed by the version.
    std::string installed_version() { return read_file(m_root / "share" / "vorn" / "dict.db"); }

    // Nothing of an install may be left beside the root.
    std::vector<std::string> siblings()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root.parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Every file under `root` with its bytes (link targets for links), for comparing a prefix before and after.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // The recursive iterator does not follow directory links, so a link is recorded once, by its
    // target. Directories get a trailing slash, so empty directories, and their removal, also show
    // up in comparisons.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto name = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[name] = read_file(it->path());
        else
            files[name + "/"] = "";
    }
    return files;
}

TEST_F(TreeInstall, ReplacesOnlyTheApplicationsEntriesOfASharedPrefix)
{
    // Another program's files and the user's own beside the application, as in ~/.local.
    write_file(m_root / "bin" / "other-tool", "#!/bin/sh\n", fs::perms(0755));
    write_file(m_root / "share" / "app.vorn" / "app.db", "the learner's data");
    write_file(m_root / "share" / "other" / "data", "theirs");
    write_file(m_root / "notes.txt", "mine");
    fs::create_symlink("other-tool", m_root / "bin" / "alias");
    auto before = snapshot(m_root);

    ASSERT_TRUE(install_tree(m_root, package_of("0.3.0"), m_layout));
    EXPECT_EQ(installed_version(), "dictionary 0.3.0");
    EXPECT_TRUE(fs::status(m_root / "bin" / "vorn").permissions() == fs::perms(0755));
    auto after = snapshot(m_root);
    for (const auto& [name, content] : before) {
        // Entries under bin/vorn, bin/vorn-core and share/vorn/ may change. Everything else,
        // including the other tool's link, must keep its bytes or target.
        bool ours = name.starts_with("bin/vorn") || name.starts_with("share/vorn/");
        if (!ours) {
            EXPECT_EQ(after[name], content) << name;
        }
    }
    // Equal sizes mean the install neither added nor dropped entries, since the new tree has the
    // same entry names as the old.
    EXPECT_EQ(after.size(), before.size());
    // Only the root may remain in opt; nothing the install created beside it may be left behind.
    EXPECT_EQ(siblings(), std::vector<std::string> { "vorn" });
}

TEST_F(TreeInstall, AFailureAtAnyStepPutsEveryReplacedEntryBack)
{
    write_file(m_root / "share" / "app.vorn" / "app.db", "the learner's data");
    auto before = snapshot(m_root);
    // Each pass makes the hook fail at one named step: the replaced paths and the final commit.
    for (const char* failing : { "share/vorn", "lib/vorn", "bin/vorn-core", "bin/vorn", "commit" }) {
        SCOPED_TRACE(failing);
        std::vector<std::string> seen;
        auto hook = [&](std::string_view step) -> vorn::Result<void> {
            seen.emplace_back(step);
            if (step == failing)
                return vorn::make_error("injected");
            return {};
        };
        // The new tree adds lib/vorn, declared optional, so the install also has a step for a
        // directory the old tree lacks. The tree directory is rewritten in every pass.
        auto tree = m_dir.path() / "with-lib";
        make_tree(tree, "0.3.0");
        write_file(tree / "lib" / "vorn" / "plugin.so", "plugin");
        TreeLayout layout = m_layout;
        layout.optional_directories = { "lib/vorn" };
        auto result = install_tree(m_root, tar_of(tree, "bin share lib"), layout, { .before_step = hook });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "injected");
        // The last step seen is the failing one, so the install stopped there instead of going on.
        EXPECT_EQ(seen.back(), failing);
        // Whatever was replaced before the failure must be back, down to each byte and link.
        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(siblings(), std::vector<std::string> { "vorn" });
    }
    // After five failed attempts the old bin/vorn still runs.
    EXPECT_EQ(run(shell_quoted(m_root / "bin" / "vorn")), 0);
}

TEST_F(TreeInstall, APackageMissingAPartLeavesTheOldTree)
{
    auto tree = m_dir.path() / "partial";
    make_tree(tree, "0.3.0");
    auto before = snapshot(m_root);
    // Packing only bin/vorn and share leaves bin/vorn-core out of the archive.
    auto result = install_tree(m_root, tar_of(tree, "bin/vorn share"), m_layout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新包缺少可执行文件：bin/vorn-core");
    EXPECT_EQ(snapshot(m_root), before);
}

TEST_F(TreeInstall, RefusesAPackageCarryingAnythingElse)
{
    struct Case {
        const char* extra;
        const char* refused;
    } cases[] = {
        { "bin/other-tool", "bin/other-tool" },
        { "share/app.vorn/app.db", "share/app.vorn" },
        { "README", "README" },
    };
    for (const auto& c : cases) {
        // &c - cases is the case index, which gives each case its own directory.
        auto tree = m_dir.path() / ("extra-" + std::to_string(&c - cases));
        make_tree(tree, "0.3.0");
        write_file(tree / c.extra, "not ours to place");
        auto before = snapshot(m_root);
        // Packing "." puts the extra path into the archive. The expected text names the outermost
        // path the layout does not cover, so for share/app.vorn/app.db that is share/app.vorn.
        auto result = install_tree(m_root, tar_of(tree, "."), m_layout);
        ASSERT_FALSE(result) << c.extra;
        EXPECT_EQ(result.error(), std::string("更新包里有安装范围以外的内容：") + c.refused);
        EXPECT_EQ(snapshot(m_root), before);
    }
}

TEST_F(TreeInstall, RefusesGarbageAndEscapingEntries)
{
    // Bytes that are not an archive at all are refused.
    EXPECT_FALSE(install_tree(m_root, "not a tarball at all", m_layout));

    auto tree = m_dir.path() / "escape";
    make_tree(tree, "0.3.0");
    // The link target climbs three levels from share/vorn, which is past the root.
    fs::create_symlink("../../../etc", tree / "share" / "vorn" / "outside");
    auto result = install_tree(m_root, tar_of(tree, "bin share"), m_layout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新包里有越界链接：share/vorn/outside");

    // Names tar would clean: one relative to the parent, one absolute, and one that climbs out
    // after entering bin; libarchive writes them as given.
    for (const char* name : { "../vorn-escape", "/tmp/vorn-escape-absolute", "bin/../../vorn-escape" }) {
        auto crafted = handmade_tar_gz({ { name, "x" } });
        auto refused = install_tree(m_root, crafted, m_layout);
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().starts_with("更新包里有越界路径")) << refused.error();
    }
    // From the root opt/vorn, ../vorn-escape would land at opt/vorn-escape; neither that nor the
    // absolute path may exist.
    EXPECT_FALSE(fs::exists(m_dir.path() / "opt" / "vorn-escape"));
    EXPECT_FALSE(fs::exists("/tmp/vorn-escape-absolute"));
    EXPECT_EQ(installed_version(), "dictionary 0.2.3");
    EXPECT_EQ(siblings(), std::vector<std::string> { "vorn" });
}

// Each lexically harmless on its own, these links reach outside once the other links resolve.
TEST_F(TreeInstall, RefusesLinksThatLeadThroughOtherLinks)
{
    struct Link {
        std::string name;
        std::string target;
    };
    struct Case {
        const char* title;
        std::vector<Link> links; // in archive order
        const char* refused;
    } cases[] = {
        { "a chain through a link to the folder itself",
            { { "share/vorn/x", "." }, { "share/vorn/out", "x/../x/../x/../../.." } }, "share/vorn/out" },
        { "the link it goes through comes later in the archive",
            { { "share/vorn/out", "x/../../.." }, { "share/vorn/x", "a/b" } }, "share/vorn/out" },
        { "a link to a link", { { "share/vorn/a", "dict.db" }, { "share/vorn/b", "a" } }, "share/vorn/b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto tree = m_dir.path() / "links";
        // Cleared each pass, because create_symlink throws when the link already exists.
        fs::remove_all(tree);
        make_tree(tree, "0.3.0");
        // dict.db is packed first and the links follow in the listed order, which sets their order
        // in the archive.
        std::string members = "bin share/vorn/dict.db";
        for (const auto& link : c.links) {
            fs::create_symlink(link.target, tree / link.name);
            members += " " + link.name;
        }
        auto result = install_tree(m_root, tar_of(tree, members), m_layout);
        ASSERT_FALSE(result);
        // The expected refusal names the link that leads through another link, even when, as in
        // the second case, the link it goes through comes later in the archive.
        EXPECT_EQ(result.error(), std::string("更新包里有越界链接：") + c.refused);
        EXPECT_EQ(installed_version(), "dictionary 0.2.3");
        EXPECT_EQ(siblings(), std::vector<std::string> { "vorn" });
    }

    // A plain link inside the resource folder still installs.
    auto tree = m_dir.path() / "plain-link";
    make_tree(tree, "0.3.0");
    fs::create_symlink("dict.db", tree / "share" / "vorn" / "dictionary");
    // A link inside share/vorn that points straight at a regular file is still accepted, and
    // reading through it gives the new dictionary.
    ASSERT_TRUE(install_tree(m_root, tar_of(tree, "bin share"), m_layout));
    EXPECT_EQ(read_file(m_root / "share" / "vorn" / "dictionary"), "dictionary 0.3.0");
}

TEST_F(TreeInstall, AnExchangeThatFailsHalfwayPutsTheEarlierOnesBack)
{
    // Root is not stopped by directory permissions, so the exchange this test depends on would not
    // be refused.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through directory permissions";
    // share/vorn is exchanged first; bin/ refuses the next exchange.
    fs::permissions(m_root / "bin", fs::perms(0555));
    auto before = snapshot(m_root);
    auto result = install_tree(m_root, package_of("0.3.0"), m_layout);
    // Write access is restored before any assertion, because a failed ASSERT returns at once and
    // TempDir restores permissions only on its top directory.
    fs::permissions(m_root / "bin", fs::perms(0755));
    ASSERT_FALSE(result);
    // The error is expected to carry the replace-failure prefix, and the snapshot shows that
    // share/vorn, exchanged earlier, was put back.
    EXPECT_TRUE(result.error().starts_with("替换 vorn 失败：")) << result.error();
    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(run(shell_quoted(m_root / "bin" / "vorn")), 0);
}


// Each far beyond a real package, and each refused before it is unpacked to the end.
TEST_F(TreeInstall, RefusesPackagesPastTheBoundsOnEntriesDepthAndSize)
{
    // i runs from 0 to 10,000 inclusive, giving 10,001 entries, one more than the allowed 10,000.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i <= 10'000; ++i)
        many.emplace_back("share/vorn/f" + std::to_string(i), "");
    // share/vorn is 2 levels and 29 more make 31, so deep + "/d/f" has 33 levels and deep + "/f"
    // has exactly 32.
    std::string deep = "share/vorn";
    for (int i = 0; i < 29; ++i)
        deep += "/d";
    // The header-only package is a plain tar without gzip, and the test still expects it to be
    // refused for its size.
    struct Case {
        const char* title;
        std::string package;
        const char* refused;
    } cases[] = {
        { "10,001 entries", handmade_tar_gz(many), "更新包里的条目太多（超过 10000 个）" },
        { "33 levels", handmade_tar_gz({ { deep + "/d/f", "x" } }), "更新包里的目录层次太深（超过 32 层）" },
        { "a file declaring 5 GiB", tar_header_only("share/vorn/dict.db", uint64_t(5) << 30),
            "更新包解开后太大（超过 4 GiB）" },
    };
    auto before = snapshot(m_root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto result = install_tree(m_root, c.package, m_layout);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.refused);
        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(siblings(), std::vector<std::string> { "vorn" });
    }

    // At the bound itself a package still unpacks.
    auto tree = m_dir.path() / "at-the-bounds";
    // Exactly 32 levels unpacks into a fresh directory, so the depth limit includes its own bound.
    EXPECT_TRUE(unpack_tar_gz(handmade_tar_gz({ { deep + "/f", "x" } }), tree));
}
