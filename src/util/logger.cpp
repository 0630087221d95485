/*
 * Hands out loggers by target and passes their records according to a filter read from text. One
 * process-wide state, guarded by its mutex, holds the filter, the shared sink and the loggers made
 * so far. Looking up a target creates its logger on first use, with the level the current filter
 * gives; installing swaps the sink behind the loggers and recomputes their levels. A lookup may
 * therefore come before the install: until then errors go to standard error and lesser records are
 * dropped.
 */
#include "util/logger.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "util/ascii_text.hpp"

namespace kestrova::logging {
namespace {

// Letter case is ignored. nullopt means the word is no level, which lets LogFilter::parse read a
// bare word as a target instead.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "off") return spdlog::level::off;
    if (lower == "error") return spdlog::level::err;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "info") return spdlog::level::info;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "trace") return spdlog::level::trace;
    return std::nullopt;
}

// Level names as five-character upper-case words, the layout's fixed column.
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        case spdlog::level::info: name = "INFO "; break;
        case spdlog::level::warn: name = "WARN "; break;
        // Takes err and also critical, which has no word of its own here.
        default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter();

// Every logger writes to one switch sink, so installing swaps the real sink
// under the switch's lock while other threads keep logging.
struct State {
    // Gives loggers fetched before install() somewhere to write. The member initialisers have
    // already run here, so `sink` exists.
    State() {
        auto first = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        first->set_formatter(make_formatter());
        sink->set_sinks({first});
    }
    std::mutex mutex;
    LogFilter filter = LogFilter::parse("", std::cerr);
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
    static State s;
    return s;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // Registered before set_pattern, which compiles the pattern and looks `*` up at that moment.
    f->add_flag<LevelFlag>('*');
    f->set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
    return f;
}

}  // namespace

LogFilter LogFilter::parse(std::string_view spec, std::ostream& warnings) {
    LogFilter f;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        std::string_view part = util::trim_ascii_space(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        if (part.empty()) continue;

        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is a level for everything, else a target with every level.
            if (auto level = parse_level(part))
                f.directives_.push_back({std::nullopt, *level});
            else
                f.directives_.push_back({std::string(part), spdlog::level::trace});
            continue;
        }
        std::string_view target = util::trim_ascii_space(part.substr(0, eq));
        std::string_view level_text = util::trim_ascii_space(part.substr(eq + 1));
        // `target=` with nothing after it means every level, like a bare target.
        auto level = level_text.empty() ? std::optional(spdlog::level::trace) : parse_level(level_text);
        // The split is at the first `=`, so `a=b=c` leaves `b=c` as the level text and is rejected
        // here.
        if (target.empty() || level_text.find('=') != std::string_view::npos || !level) {
            warnings << "warning: invalid logging spec '" << part << "', ignoring it\n";
            continue;
        }
        f.directives_.push_back({std::string(target), *level});
    }
    // Bare levels count as length 0 and come first. Stability keeps equal lengths in the order
    // given, so with the backward search in level_for the later of two directives for one target
    // wins: `a=info,a=debug` gives debug.
    std::stable_sort(f.directives_.begin(), f.directives_.end(), [](const Directive& a, const Directive& b) {
        return a.target.value_or("").size() < b.target.value_or("").size();
    });
    return f;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    if (directives_.empty()) return spdlog::level::err;
    // Longest prefix first: with `info,kestrova::web=debug`, the target `kestrova::web_client`
    // gets debug and `kestrova::db` falls back to info.
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it)
        if (!it->target || target.starts_with(*it->target)) return it->level;
    // Reached when directives exist but none matches: `kestrova=debug` alone silences targets
    // outside that prefix entirely, errors included.
    return spdlog::level::off;
}

void install() {
    const char* spec = std::getenv("KESTROVA_LOG");
    auto filter = LogFilter::parse(spec ? spec : "", std::cerr);

    auto mode = spdlog::color_mode::automatic;
    if (const char* style = std::getenv("KESTROVA_LOG_STYLE")) {
        std::string_view s = style;
        if (s == "always") mode = spdlog::color_mode::always;
        if (s == "never") mode = spdlog::color_mode::never;
    }
    install(filter, std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode));
}

namespace {

// The caller must hold the state's mutex.
std::shared_ptr<spdlog::logger> get_locked(State& s, std::string_view target) {
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    logger->set_level(s.filter.level_for(target));
    logger->flush_on(spdlog::level::trace);
    s.loggers.emplace(std::string(target), logger);
    return logger;
}

}  // namespace

// Uses get_locked for the default logger because the mutex is already held here and is not
// recursive; get() would lock it again.
void install(const LogFilter& filter, spdlog::sink_ptr sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Set before the sink joins the switch, so no record is written through it in another layout.
    sink->set_formatter(make_formatter());
    s.sink->set_sinks({std::move(sink)});
    s.filter = filter;
    for (auto& [target, logger] : s.loggers) logger->set_level(s.filter.level_for(target));
    // Code that logs through spdlog's free functions takes the same path.
    spdlog::set_default_logger(get_locked(s, "kestrova"));
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return get_locked(s, target);
}

}  // namespace kestrova::logging
