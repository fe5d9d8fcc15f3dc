// A GStreamer source for "asset:" URLs, loaded by the web process's media backend. It asks the
// shell's own asset handler for one byte range at a time over the socket named by VORN_ASSET_SOCKET,
// so <audio> and <video> get the same scope checks and answers as fetch() in the page.
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "framework/scheme_socket_wire.hpp"

namespace wire = framework::scheme_socket;

// GST_CAT_DEFAULT makes the GST_DEBUG_OBJECT calls below log to this category, which plugin_init
// registers.
GST_DEBUG_CATEGORY_STATIC(asset_src_debug);
#define GST_CAT_DEFAULT asset_src_debug

namespace {

// One name serves as the URL prefix, as the protocol the URI handler reports, and as the key for
// the socket variable's name.
constexpr const char* scheme = "asset";
// The handler serves at most 1 MiB per range; a quarter of that keeps round trips few and memory low.
constexpr guint default_block_size = 256 * 1024;

// An answer without its body: when exchange returns, body_size bytes are still unread on the
// socket.
struct Answer {
    uint32_t status = 0;
    std::string headers;
    uint64_t body_size = 0;
};

// Everything the element keeps. The mutex guards `fd` against unlock() from another thread;
// the streaming thread is the only one that reads or writes through it.
struct Reader {
    std::mutex mutex;
    // -1 while no connection is open; it is only changed under the mutex.
    int fd = -1;
    // Set by unlock() and cleared by unlock_stop() and start(); it lets a failed read tell a flush
    // from a real error.
    bool flushing = false;
    std::string uri;
    // Byte length from the HEAD answer in start(); create() ends the stream at any offset at or
    // past it.
    uint64_t size = 0;
};

// Sends every byte or returns false. MSG_NOSIGNAL makes a closed peer give an error return instead
// of SIGPIPE; EINTR retries.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Fills all size bytes or returns false; a result of 0 means the shell closed the socket.
bool receive_exact(int fd, char* into, size_t size)
{
    while (size > 0) {
        ssize_t got = recv(fd, into, size, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The whole text must be unsigned decimal digits: "", "12a", "-1" and values above uint64_t all
// give nullopt.
std::optional<uint64_t> parse_number(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "bytes START-END/SIZE" -> START and END.
std::optional<std::pair<uint64_t, uint64_t>> parse_content_range(std::string_view value)
{
    if (value.substr(0, 6) != "bytes ")
        return std::nullopt;
    value.remove_prefix(6);
    size_t dash = value.find('-');
    size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto start = parse_number(value.substr(0, dash));
    auto end = parse_number(value.substr(dash + 1, slash - dash - 1));
    if (!start || !end || *end < *start)
        return std::nullopt;
    return std::pair { *start, *end };
}

} // namespace

// reader is created in init and deleted in finalize. It lives on the heap because GObject
// allocates instance memory without running C++ constructors, which the mutex and string need.
struct VornAssetSrc {
    GstBaseSrc parent;
    Reader* reader;
};

struct VornAssetSrcClass {
    GstBaseSrcClass parent_class;
};

static void vorn_asset_src_uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(VornAssetSrc, vorn_asset_src, GST_TYPE_BASE_SRC,
    G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, vorn_asset_src_uri_handler_init))

namespace {

enum { PROP_0, PROP_LOCATION };

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Works for any pointer to the instance, whether GObject, GstBaseSrc or GstURIHandler, because the
// instance starts with its parent struct.
Reader& reader_of(gpointer self) { return *reinterpret_cast<VornAssetSrc*>(self)->reader; }

// Closing under the mutex keeps unlock() from shutting down a descriptor number after it was
// closed and possibly reused.
void close_connection(Reader& reader)
{
    std::lock_guard lock(reader.mutex);
    if (reader.fd >= 0)
        close(reader.fd);
    reader.fd = -1;
}

bool connect_to_shell(GstBaseSrc* src, Reader& reader)
{
    // An open connection is reused for later requests.
    if (reader.fd >= 0)
        return true;
    const char* path = g_getenv(wire::socket_variable(scheme).c_str());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed address supplies.
    if (!path || !*path || std::strlen(path) >= sizeof address.sun_path) {
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("The Vorn shell is not reachable"), (nullptr));
        return false;
    }
    std::memcpy(address.sun_path, path, std::strlen(path));
    // The connect runs outside the mutex; unlock() sees the descriptor only once it is stored
    // below.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        GST_ELEMENT_ERROR(
            src, RESOURCE, OPEN_READ, ("The Vorn shell is not reachable"), ("%s: %s", path, g_strerror(error)));
        return false;
    }
    std::lock_guard lock(reader.mutex);
    reader.fd = fd;
    return true;
}

// Sends one request and reads the answer's head and headers; the body is left on the socket.
std::optional<Answer> exchange(Reader& reader, const char* method, const std::string& range)
{
    // The line has the form "GET asset:a.webm bytes=0-262143\n"; HEAD sends no range.
    std::string line = std::string(method) + ' ' + reader.uri;
    if (!range.empty())
        line += ' ' + range;
    line += '\n';
    wire::AnswerHead head {};
    // The head is a fixed-size struct read as raw bytes. A headers_size above the wire limit is
    // refused before it can size an allocation.
    if (!send_all(reader.fd, line) || !receive_exact(reader.fd, reinterpret_cast<char*>(&head), sizeof head)
        || head.headers_size > wire::max_headers_size)
        return std::nullopt;
    Answer answer { head.status, std::string(head.headers_size, '\0'), head.body_size };
    if (!receive_exact(reader.fd, answer.headers.data(), answer.headers.size()))
        return std::nullopt;
    return answer;
}

void report_refusal(GstBaseSrc* src, const Reader& reader, uint32_t status)
{
    if (status == 404)
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, (nullptr), ("%s: %u", reader.uri.c_str(), status));
    else if (status == 403)
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_AUTHORIZED, (nullptr), ("%s: %u", reader.uri.c_str(), status));
    else
        GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("%s: %u", reader.uri.c_str(), status));
}

// Opens the connection and learns the size with HEAD; the connection stays open for create().
gboolean asset_src_start(GstBaseSrc* src)
{
    Reader& reader = reader_of(src);
    {
        std::lock_guard lock(reader.mutex);
        // Cleared so that a flush left over from an earlier run does not stop this one.
        reader.flushing = false;
    }
    if (reader.uri.empty()) {
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("No URL was given"), (nullptr));
        return FALSE;
    }
    if (!connect_to_shell(src, reader))
        return FALSE;
    auto answer = exchange(reader, "HEAD", {});
    if (!answer) {
        close_connection(reader);
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The Vorn shell closed the connection"), (nullptr));
        return FALSE;
    }
    auto length = wire::header_value(answer->headers, "Content-Length");
    auto size = length ? parse_number(*length) : std::nullopt;
    // Requires status 200, no body waiting on the socket and a numeric Content-Length; anything
    // else is reported as a refusal with the status received.
    if (answer->status != 200 || answer->body_size != 0 || !size) {
        close_connection(reader);
        report_refusal(src, reader, answer->status);
        return FALSE;
    }
    reader.size = *size;
    GST_DEBUG_OBJECT(src, "%s has %" G_GUINT64_FORMAT " bytes", reader.uri.c_str(), reader.size);
    return TRUE;
}

gboolean asset_src_stop(GstBaseSrc* src)
{
    close_connection(reader_of(src));
    return TRUE;
}

gboolean asset_src_get_size(GstBaseSrc* src, guint64* size)
{
    *size = reader_of(src).size;
    return TRUE;
}

// Seekable, so basesrc may ask create() for any offset, and each request is served by its own
// ranged GET.
gboolean asset_src_is_seekable(GstBaseSrc*) { return TRUE; }

// Closes the connection first, so any unread body cannot be taken for the next answer. If unlock()
// set flushing, its shutdown caused the failure, and FLUSHING is returned without posting an
// error.
GstFlowReturn asset_src_failed(GstBaseSrc* src, Reader& reader, const char* what)
{
    close_connection(reader);
    {
        std::lock_guard lock(reader.mutex);
        if (reader.flushing)
            return GST_FLOW_FLUSHING;
    }
    GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("%s: %s", reader.uri.c_str(), what));
    return GST_FLOW_ERROR;
}

GstFlowReturn asset_src_create(GstBaseSrc* src, guint64 offset, guint length, GstBuffer** out)
{
    Reader& reader = reader_of(src);
    {
        std::lock_guard lock(reader.mutex);
        if (reader.flushing)
            return GST_FLOW_FLUSHING;
    }
    if (offset >= reader.size)
        return GST_FLOW_EOS;
    // Inclusive end, clamped to the size, with a zero length read as one byte. E.g. size 1000000,
    // offset 999000, length 262144 gives min(1261144, 1000000) - 1 = 999999.
    uint64_t last = std::min<uint64_t>(offset + std::max<guint>(length, 1), reader.size) - 1;
    // The connection may be gone after unlock_stop() or an earlier failure, so it is reopened here
    // when needed.
    if (reader.fd < 0 && !connect_to_shell(src, reader))
        return GST_FLOW_ERROR;
    auto answer = exchange(reader, "GET", "bytes=" + std::to_string(offset) + "-" + std::to_string(last));
    if (!answer)
        return asset_src_failed(src, reader, "the connection to the shell broke");
    if (answer->status == 416) {
        // The file became shorter than it was at the start.
        close_connection(reader);
        return GST_FLOW_EOS;
    }
    auto range = answer->status == 206 ? wire::header_value(answer->headers, "Content-Range") : std::nullopt;
    auto served = range ? parse_content_range(*range) : std::nullopt;
    // Only a 206 answer with a Content-Range gets this far. The served range must start at offset,
    // may end before last but not after it, and must match body_size exactly, so a shorter answer
    // gives a smaller buffer.
    if (!served || served->first != offset || served->second > last
        || served->second - served->first + 1 != answer->body_size) {
        // Closing also drops any body left unread, which would otherwise be read as the next
        // answer's head.
        close_connection(reader);
        report_refusal(src, reader, answer->status);
        return GST_FLOW_ERROR;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, answer->body_size, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer)
            gst_buffer_unref(buffer);
        return asset_src_failed(src, reader, "out of memory");
    }
    // The body is read straight into the buffer's memory.
    bool received = receive_exact(reader.fd, reinterpret_cast<char*>(map.data), answer->body_size);
    gst_buffer_unmap(buffer, &map);
    if (!received) {
        gst_buffer_unref(buffer);
        return asset_src_failed(src, reader, "the connection to the shell broke");
    }
    // The buffer covers bytes offset up to OFFSET_END, with the end excluded.
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + answer->body_size;
    *out = buffer;
    return GST_FLOW_OK;
}

// Wakes a create() blocked on the socket: the shutdown makes its recv() return at once.
gboolean asset_src_unlock(GstBaseSrc* src)
{
    Reader& reader = reader_of(src);
    std::lock_guard lock(reader.mutex);
    // Set under the mutex so that create() sees it when its recv() fails.
    reader.flushing = true;
    // shutdown and not close, so the descriptor number stays valid while create() may still be
    // using it.
    if (reader.fd >= 0)
        shutdown(reader.fd, SHUT_RDWR);
    return TRUE;
}

gboolean asset_src_unlock_stop(GstBaseSrc* src)
{
    Reader& reader = reader_of(src);
    std::lock_guard lock(reader.mutex);
    reader.flushing = false;
    // A socket shut down by unlock() cannot carry another request; the next create() reconnects.
    if (reader.fd >= 0)
        close(reader.fd);
    reader.fd = -1;
    return TRUE;
}

bool set_location(VornAssetSrc* self, const gchar* uri, GError** error)
{
    GST_OBJECT_LOCK(self);
    // The location can change only while the element is in NULL or READY.
    bool idle = GST_STATE(self) == GST_STATE_NULL || GST_STATE(self) == GST_STATE_READY;
    GST_OBJECT_UNLOCK(self);
    if (!idle) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "The URL cannot change while playing");
        return false;
    }
    std::string_view text = uri ? uri : "";
    // The URL must begin with "asset:"; a null uri counts as empty and is refused.
    if (text.substr(0, std::strlen(scheme) + 1) != std::string(scheme) + ":") {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Not an asset URL: %s", uri ? uri : "");
        return false;
    }
    // The request line is split on spaces and ends at a newline.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Bad asset URL");
            return false;
        }
    }
    self->reader->uri = std::string(text);
    return true;
}

// The error is dropped here, so a refused location leaves the previous uri in place.
void asset_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    if (id == PROP_LOCATION)
        set_location(reinterpret_cast<VornAssetSrc*>(object), g_value_get_string(value), nullptr);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void asset_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    if (id == PROP_LOCATION)
        g_value_set_string(value, reader_of(object).uri.c_str());
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

// Closes any connection before freeing the Reader, then chains up to the parent finalize.
void asset_src_finalize(GObject* object)
{
    auto* self = reinterpret_cast<VornAssetSrc*>(object);
    close_connection(*self->reader);
    delete self->reader;
    G_OBJECT_CLASS(vorn_asset_src_parent_class)->finalize(object);
}

GstURIType uri_get_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_get_protocols(GType)
{
    static const gchar* const protocols[] = { scheme, nullptr };
    return protocols;
}

gchar* uri_get_uri(GstURIHandler* handler)
{
    const auto& uri = reader_of(handler).uri;
    // Returns a newly allocated copy, or nullptr when no location has been set.
    return uri.empty() ? nullptr : g_strdup(uri.c_str());
}

gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error)
{
    return set_location(reinterpret_cast<VornAssetSrc*>(handler), uri, error);
}

// Registered with primary rank, so the element is preferred when GStreamer picks a source for
// asset: URLs.
gboolean plugin_init(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(asset_src_debug, "vornassetsrc", 0, "Vorn asset source");
    return gst_element_register(plugin, "vornassetsrc", GST_RANK_PRIMARY, vorn_asset_src_get_type());
}

} // namespace

static void vorn_asset_src_uri_handler_init(gpointer iface, gpointer)
{
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = uri_get_type;
    handler->get_protocols = uri_get_protocols;
    handler->get_uri = uri_get_uri;
    handler->set_uri = uri_set_uri;
}

static void vorn_asset_src_class_init(VornAssetSrcClass* klass)
{
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = asset_src_set_property;
    object_class->get_property = asset_src_get_property;
    object_class->finalize = asset_src_finalize;
    // The location property and the URI handler both go through set_location.
    g_object_class_install_property(object_class, PROP_LOCATION,
        g_param_spec_string("location", "Location", "The asset: URL to read", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Vorn asset source", "Source/File",
        "Reads asset: URLs through the Vorn shell", "Vorn contributors");

    // unlock and unlock_stop bracket a flush while create() may be blocked on the socket.
    auto* base_class = GST_BASE_SRC_CLASS(klass);
    base_class->start = asset_src_start;
    base_class->stop = asset_src_stop;
    base_class->get_size = asset_src_get_size;
    base_class->is_seekable = asset_src_is_seekable;
    base_class->create = asset_src_create;
    base_class->unlock = asset_src_unlock;
    base_class->unlock_stop = asset_src_unlock_stop;
}

static void vorn_asset_src_init(VornAssetSrc* self)
{
    self->reader = new Reader;
    // Byte format lets basesrc ask for ranges by offset, with one 256 KiB block per create() by
    // default.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
    gst_base_src_set_blocksize(GST_BASE_SRC(self), default_block_size);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vornasset, "Reads asset: URLs through the Vorn shell",
    plugin_init, VORN_VERSION, "Proprietary", "vorn", "https://vorn.app")
