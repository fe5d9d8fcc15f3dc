// The web process's source element for asset URLs, loaded into GStreamer here and served by the real
// asset handler through a real socket server: what the media backend reads is what the file holds,
// refusals reach the pipeline as errors, and a gone shell or a shrunk file never hangs a read.
#include <gst/gst.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "asset_fixture.hpp"
#include "asset_protocol/cors_asset_protocol.hpp"
#include "framework/scheme_socket.hpp"
#include "framework/scheme_socket_wire.hpp"
#include "support/built_path.hpp"

namespace fs = std::filesystem;

namespace {

// One mebibyte, used for file sizes and read lengths below.
constexpr uint64_t MiB = 1024 * 1024;

// Fills the buffer from a fixed-start shift-and-xor sequence. The content repeats from run to run
// and varies from byte to byte, so data read from a wrong offset shows as a mismatch.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 0x2545f491;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// Deleter for unique_ptr that drops one GStreamer object reference instead of calling delete.
struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, GstObjectUnref>;

class MediaSource : public asset_test::AssetDirs {
protected:
    // Runs once for the suite: it initialises GStreamer and loads the built plugin, so that asset:
    // URIs and the vornassetsrc element can be resolved.
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(vorn_test::built_path(MEDIA_PLUGIN).c_str(), &error);
        ASSERT_TRUE(plugin) << (error ? error->message : "");
        gst_object_unref(plugin);
    }

    void SetUp() override
    {
        AssetDirs::SetUp();
        // The handler runs on the server's side, so it gets its own shared copy of the scope and a
        // copy of the budget pointer, not references into the fixture.
        auto scope = std::make_shared<const vorn_lib::asset_protocol::AssetScope>(*m_scope);
        auto server = framework::SchemeSocketServer::start(
            m_root, "asset",
            [scope, budget = m_budget](framework::SchemeRequest request, framework::SchemeResponder responder) {
                vorn_lib::asset_protocol::serve_asset_request(scope, budget, request, std::move(responder));
            },
            framework::is_same_user);
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        // The variable named by socket_variable("asset") tells the source element which socket to
        // connect to.
        setenv(framework::scheme_socket::socket_variable("asset").c_str(), m_server->path().c_str(), 1);
    }

    void TearDown() override
    {
        // The server is stopped before the base fixture's teardown, so its handler has ended
        // before that teardown runs.
        m_server.reset();
        AssetDirs::TearDown();
    }

    static std::string url_of(const fs::path& path) { return "asset://localhost" + url_path(path); }

    static ElementPtr source_for(const std::string& url)
    {
        GError* error = nullptr;
        // Looks up an element that handles the URL's scheme. A returned GError is freed here, and
        // a null element is returned for the caller to assert on.
        GstElement* element = gst_element_make_from_uri(GST_URI_SRC, url.c_str(), nullptr, &error);
        EXPECT_TRUE(element) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // ref_sink takes over the floating reference, so the unique_ptr owns exactly one real
        // reference.
        return ElementPtr(element ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
    }

    // Starts the source in pull mode, as a demuxer drives it.
    static PadPtr pull_pad(GstElement* source)
    {
        // The element goes to READY before its pad is activated in pull mode. Pull activation must
        // succeed for gst_pad_get_range to work below.
        PadPtr pad(gst_element_get_static_pad(source, "src"));
        gst_element_set_state(source, GST_STATE_READY);
        EXPECT_TRUE(gst_pad_activate_mode(pad.get(), GST_PAD_MODE_PULL, TRUE));
        return pad;
    }

    // Copies the buffer's bytes into a string and releases the buffer. When the flow is not OK, no
    // buffer is mapped and the string is empty.
    static std::pair<GstFlowReturn, std::string> pull(GstPad* pad, uint64_t offset, guint size)
    {
        GstBuffer* buffer = nullptr;
        GstFlowReturn flow = gst_pad_get_range(pad, offset, size, &buffer);
        std::string bytes;
        if (flow == GST_FLOW_OK) {
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            bytes.assign(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
            gst_buffer_unref(buffer);
        }
        return { flow, bytes };
    }

    // Deactivates the pull pad before setting the element to NULL, undoing pull_pad.
    static void stop(GstElement* source, GstPad* pad)
    {
        gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, FALSE);
        gst_element_set_state(source, GST_STATE_NULL);
    }

    // Plays the URL into a fakesink and returns the error the pipeline reported (nullptr: none).
    static GError* pipeline_error(const std::string& url)
    {
        // Builds the pipeline from text, so the URL lands unquoted in the location property.
        ElementPtr pipeline(gst_parse_launch(("vornassetsrc location=" + url + " ! fakesink").c_str(), nullptr));
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline.get());
        // Waits up to 20 seconds for an error or end of stream. A timeout returns no message and
        // fails the check below. The caller owns and frees any returned GError.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        GError* error = nullptr;
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, nullptr);
        EXPECT_TRUE(message) << "no end and no error";
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return error;
    }

    std::unique_ptr<framework::SchemeSocketServer> m_server;
};

TEST_F(MediaSource, ReadsWhatTheFileHoldsAtAnyOffset)
{
    // The file is 3 MiB plus 1234 bytes, so reads fall within, across and at the end of the capped
    // ranges. The space in the file name goes through URL encoding.
    std::string bytes = pattern(3 * MiB + 1234);
    auto path = write(m_media / "podcasts" / "episode one.mp3", bytes);
    auto source = source_for(url_of(path));
    ASSERT_TRUE(source);
    auto pad = pull_pad(source.get());

    struct Case {
        uint64_t offset;
        guint size;
        uint64_t expected; // bytes served
    } cases[] = {
        { 0, 4096, 4096 },
        { 2 * MiB + 5, 100, 100 },
        { bytes.size() - 10, 100, 10 }, // the end of the file
        { 0, 2 * MiB, MiB }, // the handler serves at most 1 MiB per range
        { bytes.size() - 1, 1, 1 },
    };
    for (const auto& c : cases) {
        auto [flow, got] = pull(pad.get(), c.offset, c.size);
        ASSERT_EQ(flow, GST_FLOW_OK) << c.offset;
        EXPECT_EQ(got.size(), c.expected) << c.offset;
        EXPECT_TRUE(got == bytes.substr(c.offset, c.expected)) << c.offset;
    }
    // A read starting exactly at the file's length is end of stream, not an error.
    EXPECT_EQ(pull(pad.get(), bytes.size(), 100).first, GST_FLOW_EOS);
    stop(source.get(), pad.get());
}

TEST_F(MediaSource, PlaysAWholeFileThroughAPipeline)
{
    // 5 MiB and 3 bytes is more than five of the 1 MiB ranges the handler serves at most per
    // request.
    write(m_media / "short.wav", pattern(5 * MiB + 3));
    GError* error = pipeline_error(url_of(m_media / "short.wav"));
    EXPECT_FALSE(error) << error->message;
    if (error)
        g_error_free(error);
}

TEST_F(MediaSource, RefusalsAndAGoneShellBecomePipelineErrors)
{
    write(m_outside / "secret.txt", "secret");
    write(m_media / "kept.mp3", "x");
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        { url_of(m_outside / "secret.txt"), GST_RESOURCE_ERROR_NOT_AUTHORIZED },
        { url_of(m_media / ".." / ".." / "outside" / "secret.txt"), GST_RESOURCE_ERROR_NOT_AUTHORIZED },
        { url_of(m_media / "missing.mp3"), GST_RESOURCE_ERROR_NOT_FOUND },
        { url_of(m_media), GST_RESOURCE_ERROR_NOT_AUTHORIZED },
    };
    for (const auto& c : cases) {
        GError* error = pipeline_error(c.url);
        ASSERT_TRUE(error) << c.url;
        EXPECT_EQ(error->domain, GST_RESOURCE_ERROR) << c.url;
        EXPECT_EQ(error->code, c.code) << c.url << ": " << error->message;
        g_error_free(error);
    }
    // With the server gone, the source cannot open the URL and fails with OPEN_READ.
    m_server.reset();
    GError* error = pipeline_error(url_of(m_media / "kept.mp3"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, GST_RESOURCE_ERROR_OPEN_READ);
    g_error_free(error);
}

TEST_F(MediaSource, AFileThatShrankEndsTheStreamAndAStoppedShellFailsTheRead)
{
    std::string bytes = pattern(2 * MiB);
    auto path = write(m_media / "shrinking.mp3", bytes);
    auto source = source_for(url_of(path));
    auto pad = pull_pad(source.get());
    ASSERT_EQ(pull(pad.get(), 0, 10).first, GST_FLOW_OK);
    // Shrinks the file to 1 MiB after the first read. A read wholly past the new end gives EOS,
    // and one straddling it gives only the 4 bytes that remain.
    fs::resize_file(path, MiB);
    EXPECT_EQ(pull(pad.get(), MiB + 10, 100).first, GST_FLOW_EOS);
    auto [flow, got] = pull(pad.get(), MiB - 4, 100);
    ASSERT_EQ(flow, GST_FLOW_OK);
    EXPECT_EQ(got, bytes.substr(MiB - 4, 4));
    // Once the server is stopped, a read of bytes that exist fails with an error rather than
    // ending the stream.
    m_server.reset();
    EXPECT_EQ(pull(pad.get(), 0, 100).first, GST_FLOW_ERROR);
    stop(source.get(), pad.get());
}

// Stopping the pipeline while a read waits for the shell must not hang: the read ends as flushing.
TEST_F(MediaSource, StoppingWakesAReadThatWaitsForTheShell)
{
    std::mutex mutex;
    std::vector<framework::SchemeResponder> held;
    auto server = framework::SchemeSocketServer::start(
        m_root, "asset",
        [&](framework::SchemeRequest request, framework::SchemeResponder responder) {
            if (request.method == "HEAD") {
                responder.respond(framework::SchemeResponse { 200, { { "Content-Length", "1000" } }, {} });
                return;
            }
            std::lock_guard lock(mutex);
            held.push_back(std::move(responder));
        },
        framework::is_same_user);
    ASSERT_TRUE(server);
    setenv(framework::scheme_socket::socket_variable("asset").c_str(), (*server)->path().c_str(), 1);
    auto source = source_for(url_of(m_media / "slow.mp3"));
    auto pad = pull_pad(source.get());
    GstFlowReturn flow = GST_FLOW_OK;
    std::thread reader([&] { flow = pull(pad.get(), 0, 100).first; });
    // Spins until the server holds a responder, so the read is surely waiting on the shell before
    // the source is stopped.
    while (true) {
        std::lock_guard lock(mutex);
        if (!held.empty())
            break;
        std::this_thread::yield();
    }
    // Stopping from this thread must wake the blocked reader, which returns FLUSHING. join() would
    // hang if it did not.
    stop(source.get(), pad.get());
    reader.join();
    EXPECT_EQ(flow, GST_FLOW_FLUSHING);
}

} // namespace
