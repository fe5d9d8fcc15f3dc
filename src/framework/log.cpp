/*
 * Parses the filter spec into per-target level directives and an optional message regex, and keeps
 * every named spdlog logger in one mutex-guarded registry. All loggers write through one
 * ShellSink, which applies the regex, escapes control characters and forwards to a colored
 * standard-error sink. Loggers requested before install_logger have no sink and level off until
 * installation gives them the sink and their level from level_for; installing succeeds at most
 * once.
 */
#include "framework/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace framework {
namespace {

// An empty target applies to every record; otherwise it matches that target and its submodules.
struct Directive {
    std::string target; // empty: every target
    spdlog::level::level_enum level;
};

// The directives in spec order, and the message regex taken from after the first slash.
struct Filter {
    std::vector<Directive> directives;
    std::optional<std::regex> pattern;
};

// Case-insensitive: "WARN" and "Warning" both give warn; any other word, "critical" included,
// gives none.
std::optional<spdlog::level::level_enum> parse_level(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "off")
        return spdlog::level::off;
    if (text == "error")
        return spdlog::level::err;
    if (text == "warn" || text == "warning")
        return spdlog::level::warn;
    if (text == "info")
        return spdlog::level::info;
    if (text == "debug")
        return spdlog::level::debug;
    if (text == "trace")
        return spdlog::level::trace;
    return std::nullopt;
}

// Letters, digits, '_', ':' and '-', so "vorn_lib::core" passes while an empty or spaced name does
// not.
bool is_target_name(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'))
            return false;
    }
    return true;
}

void warn_directive(const std::string& text)
{
    std::fprintf(stderr, "warning: invalid logging spec '%s', ignoring it\n", text.c_str());
}

// Example: "warn,vorn_lib::core=debug,net/timeout" gives an all-targets warn directive, debug for
// vorn_lib::core, trace for net, and the regex "timeout".
Filter parse_filter(const std::string& spec)
{
    Filter filter;
    std::string directives = spec;
    // Only the first slash splits, so the pattern may itself contain slashes; a bad pattern is
    // reported and the directives still apply.
    if (auto slash = spec.find('/'); slash != std::string::npos) {
        directives = spec.substr(0, slash);
        try {
            filter.pattern.emplace(spec.substr(slash + 1));
        } catch (const std::regex_error&) {
            std::fprintf(stderr, "warning: invalid regex filter '%s'\n", spec.substr(slash + 1).c_str());
        }
    }
    size_t start = 0;
    // Running up to size inclusive reads the part after the last comma; empty and blank parts are
    // skipped.
    while (start <= directives.size()) {
        size_t comma = directives.find(',', start);
        std::string part = directives.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? directives.size() + 1 : comma + 1;
        auto first = part.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
        auto eq = part.find('=');
        if (eq == std::string::npos) {
            // A bare word is tried as a level first, so "info" is a global level, never a target
            // named info; a bare target name gets trace.
            if (auto level = parse_level(part))
                filter.directives.push_back({ "", *level });
            else if (is_target_name(part))
                filter.directives.push_back({ part, spdlog::level::trace });
            else
                warn_directive(part);
            continue;
        }
        auto target = part.substr(0, eq);
        auto level = parse_level(part.substr(eq + 1));
        // A second '=' rejects the directive, as do an unknown level or a bad target.
        if (!is_target_name(target) || !level || part.find('=', eq + 1) != std::string::npos) {
            warn_directive(part);
            continue;
        }
        filter.directives.push_back({ target, *level });
    }
    return filter;
}

// The most specific directive whose target is the record's target or a parent module of it.
spdlog::level::level_enum level_for(const Filter& filter, std::string_view target)
{
    std::optional<Directive> best;
    for (const auto& directive : filter.directives) {
        // A parent matches only at a "::" boundary: "vorn_lib" covers "vorn_lib::core" but not
        // "vorn_libx".
        bool matches = directive.target.empty() || target == directive.target
            || (target.size() > directive.target.size() && target.substr(0, directive.target.size()) == directive.target
                && target.substr(directive.target.size(), 2) == "::");
        // The longest matching target wins and, at equal length, the later directive: with
        // "info,vorn_lib=debug" the target "vorn_lib::core" gets debug.
        if (matches && (!best || directive.target.size() >= best->target.size()))
            best = directive;
    }
    // A target no directive matches is turned off.
    return best ? best->level : spdlog::level::off;
}

// What the logger writes: each record's message with its control characters escaped, so that text
// from outside (a decoded URL, a line of the Core) can neither start a line of its own nor put NUL
// bytes or terminal controls into the log; and, when the filter has a pattern, only records whose
// message matches it.
class ShellSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    ShellSink(spdlog::sink_ptr inner, std::optional<std::regex> pattern)
        : m_inner(std::move(inner))
        , m_pattern(std::move(pattern))
    {
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        std::string_view text(message.payload.data(), message.payload.size());
        // The regex sees the raw message, before escaping.
        if (m_pattern && !std::regex_search(text.begin(), text.end(), *m_pattern))
            return;
        // Messages with nothing to escape are forwarded without a copy.
        if (!needs_log_escape(text)) {
            m_inner->log(message);
            return;
        }
        std::string escaped = escape_log_text(text);
        // The copy's payload points into escaped, which lives until the inner sink has written the
        // line.
        spdlog::details::log_msg copy = message;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        m_inner->log(copy);
    }
    void flush_() override { m_inner->flush(); }
    void set_pattern_(const std::string& pattern) override { m_inner->set_pattern(pattern); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override
    {
        m_inner->set_formatter(std::move(formatter));
    }

private:
    spdlog::sink_ptr m_inner;
    std::optional<std::regex> m_pattern;
};

// Process-wide logging state behind one mutex; the transparent comparator lets find take a
// string_view without building a string.
struct LoggerRegistry {
    std::mutex mutex;
    bool installed = false;
    Filter filter;
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LoggerRegistry& registry()
{
    // Allocated once and never freed, so it stays usable while other static objects are destroyed.
    static auto* instance = new LoggerRegistry();
    return *instance;
}

spdlog::color_mode color_mode_for(const std::string& style)
{
    if (style == "always")
        return spdlog::color_mode::always;
    if (style == "never")
        return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

// C0 controls and DEL as single bytes; C1 controls as their two-byte UTF-8 forms (C2 80 to C2 9F).
bool is_c1_control(std::string_view text, size_t at)
{
    // A lone 0xC2 at the end of the text is not a C1 control and passes through unchanged.
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size()
        && static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool is_c0_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

} // namespace

bool needs_log_escape(std::string_view text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if (is_c0_control(static_cast<unsigned char>(text[at])) || is_c1_control(text, at))
            return true;
    }
    return false;
}

std::string escape_log_text(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (size_t at = 0; at < text.size(); ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        if (is_c1_control(text, at)) {
            auto code = static_cast<unsigned char>(text[++at]);
            escaped += "\\u00";
            escaped += hex[code >> 4];
            escaped += hex[code & 15];
            continue;
        }
        if (!is_c0_control(c)) {
            escaped += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\0':
            escaped += "\\0";
            break;
        // Any other C0 control or DEL: 0x1B becomes \x1b.
        default:
            escaped += "\\x";
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

bool install_logger(const LoggerSettings& settings)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.installed)
        return false;
    // An empty spec acts as "info", so targets without a directive of their own log at info and
    // above.
    reg.filter = parse_filter(settings.filter.empty() ? std::string("info") : settings.filter);
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_for(settings.style));
    // Each line starts with a UTC timestamp, the colored level padded to five characters and the
    // logger name.
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%SZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
    reg.sink = std::make_shared<ShellSink>(sink, reg.filter.pattern);
    reg.installed = true;
    // Loggers created before installation have no sink and level off; here they get the sink and
    // their level.
    for (auto& [target, logger] : reg.loggers) {
        logger->sinks() = { reg.sink };
        logger->set_level(level_for(reg.filter, target));
    }
    return true;
}

bool install_logger_from_environment()
{
    const char* filter = std::getenv("VORN_LOG");
    const char* style = std::getenv("VORN_LOG_STYLE");
    return install_logger({ filter ? filter : "", style ? style : "" });
}

std::shared_ptr<spdlog::logger> logger(std::string_view target)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // One logger per target: later calls return the same object.
    if (auto it = reg.loggers.find(target); it != reg.loggers.end())
        return it->second;
    // Before installation records are dropped: the logger is only what the process installed.
    std::vector<spdlog::sink_ptr> sinks;
    if (reg.sink)
        sinks.push_back(reg.sink);
    auto created = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
    created->set_level(reg.installed ? level_for(reg.filter, target) : spdlog::level::off);
    // Every record is flushed as soon as it is written.
    created->flush_on(spdlog::level::trace);
    reg.loggers.emplace(std::string(target), created);
    return created;
}

} // namespace framework
