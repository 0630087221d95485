/*
 * Starts the server once for each KESTROVA_LOG setting and checks what reaches its standard error.
 * Each run meets a broken settings file, answers a health request and is then stopped, which gives
 * occasion for an error, a debug and an info line. The captured text is split by lines_of, and
 * has_line looks for the lines the setting should let through or hold back.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <sstream>

#include "support/http_client.hpp"
#include "support/pattern.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

// A final newline adds no empty last line, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Matches from the Z that ends the timestamp, so the time itself does not matter. The 4 counts the
// characters of "Z " and "] ": for the 19 characters of "INFO  kestrova::app" the message starts
// at head + 23, and only its beginning has to equal start.
bool has_line(const std::vector<std::string>& lines, const std::string& level_and_target, const std::string& start) {
    for (const auto& line : lines) {
        auto head = line.find("Z " + level_and_target + "] ");
        if (head != std::string::npos && line.compare(head + level_and_target.size() + 4, start.size(), start) == 0)
            return true;
    }
    return false;
}

// Standard error carries only logger lines, as many as KESTROVA_LOG lets
// through (errors only when unset): an unreadable settings file is an error,
// the shutdown is info, a request is below it.
TEST(ServerLogging, KestrovaLogDecidesWhatReachesStandardError) {
    struct Case {
        std::optional<std::string> filter;
        bool errors;
        bool info;
        bool debug;
    };
    const Case cases[] = {{std::nullopt, true, false, false},
                          {"off", false, false, false},
                          {"info", true, true, false},
                          {"debug", true, true, true}};
    constexpr std::string_view logger_line =
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) [^\]]+\] .*)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("unset"));
        TempDir home;
        const auto settings = home.path() / ".config" / "kestrova" / "settings.json";
        // A lone bracket is not complete JSON, so reading it fails, yet the server still has to
        // start and answer.
        write_file(settings, "[");
        ServerProcess::Options options{.home = home.path()};
        if (c.filter) options.env["KESTROVA_LOG"] = *c.filter;
        ServerProcess server(options);
        EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
        // The server is stopped before its output is examined, so that the shutdown line can be in
        // it.
        EXPECT_EQ(server.stop(SIGINT), 0);

        const auto lines = lines_of(server.err());
        for (const auto& line : lines) EXPECT_TRUE(matches(line, logger_line)) << line;
        if (!c.filter) {
            for (const auto& line : lines) EXPECT_NE(line.find("Z ERROR "), std::string::npos) << line;
        }
        if (!c.errors) {
            EXPECT_EQ(server.err(), "");
        }
        // Comparing with the flag checks both directions: a missing line fails, and so does one
        // that should have been filtered out.
        EXPECT_EQ(has_line(lines, "ERROR kestrova::settings", "Warning: " + settings.string() + " could not be read"),
                  c.errors)
            << server.err();
        EXPECT_EQ(has_line(lines, "DEBUG kestrova::http", "GET /health 200 "), c.debug) << server.err();
        EXPECT_EQ(has_line(lines, "INFO  kestrova::app", "Shutting down"), c.info) << server.err();
    }
}

}  // namespace
}  // namespace kestrova::test
