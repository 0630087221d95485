/*
 * Checks how a filter text decides the level for each log target, and how install() applies a
 * filter and a sink to the loggers that get() hands out. Parsing writes its complaints to a stream
 * passed in, so the tests can compare them. The logger tests write into string streams and take
 * the lines apart with patterns, because the time stamp differs on each run.
 */
#include "util/logger.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "support/pattern.hpp"

namespace kestrova::logging {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, Directives) {
    struct Case {
        std::string spec;
        std::string target;
        level_enum level;
    };
    // A narrower target beats a broader one: with kestrova=debug,kestrova::git=off the target
    // kestrova::git::runner is off, while kestrova::acp falls back to debug. A target without a
    // level means trace. An empty text gives err, but a text that names only other targets leaves
    // the rest off.
    const std::vector<Case> cases = {
        {"", "kestrova::web_client", level_enum::err},
        {"info", "kestrova::web_client", level_enum::info},
        {"DEBUG", "anything", level_enum::debug},
        {"warn,kestrova::web_client=trace", "kestrova::web_client", level_enum::trace},
        {"warn,kestrova::web_client=trace", "kestrova::git", level_enum::warn},
        {"kestrova=debug,kestrova::git=off", "kestrova::git::runner", level_enum::off},
        {"kestrova=debug,kestrova::git=off", "kestrova::acp", level_enum::debug},
        {"kestrova::acp", "kestrova::acp", level_enum::trace},
        {"kestrova::acp=info", "kestrova::git", level_enum::off},
        {" info , ", "x", level_enum::info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec + " / " + c.target);
        std::ostringstream warnings;
        EXPECT_EQ(LogFilter::parse(c.spec, warnings).level_for(c.target), c.level);
        // Stray blanks and an empty part after a comma, as in the last row, are accepted without a
        // warning.
        EXPECT_EQ(warnings.str(), "");
    }
}

TEST(LogFilter, UnreadablePartsWarnOnceEachAndAreIgnored) {
    std::ostringstream warnings;
    auto filter = LogFilter::parse("info,kestrova=loud,a=b=c", warnings);
    EXPECT_EQ(warnings.str(),
              "warning: invalid logging spec 'kestrova=loud', ignoring it\n"
              "warning: invalid logging spec 'a=b=c', ignoring it\n");
    // Only info is left once both bad parts are dropped, so the broken kestrova directive neither
    // silences nor opens that target.
    EXPECT_EQ(filter.level_for("kestrova::x"), level_enum::info);
}

TEST(Logger, LineLayoutAndFiltering) {
    std::ostringstream out, warnings;
    // The sink keeps a reference to the local stream, and the installation outlasts the test, so a
    // later test must install its own sink before it logs.
    install(LogFilter::parse("warn,kestrova::test_verbose=debug", warnings),
            std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    get("kestrova::test_quiet")->info("hidden");
    get("kestrova::test_quiet")->warn("shown {}", 1);
    get("kestrova::test_verbose")->debug("details");
    get("kestrova::test_verbose")->error("broken");

    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u) << out.str();
    // The level fills five characters, hence the blank in "WARN ". Group 0 is the whole match, so
    // the fields start at 1.
    constexpr std::string_view stamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.{5}) ([^\]]+)\] (.*))";
    const std::vector<std::array<std::string, 3>> want = {
        {"WARN ", "kestrova::test_quiet", "shown 1"},
        {"DEBUG", "kestrova::test_verbose", "details"},
        {"ERROR", "kestrova::test_verbose", "broken"},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        auto m = test::match_groups(got[i], stamp);
        ASSERT_TRUE(m) << got[i];
        EXPECT_EQ((*m)[1], want[i][0]);
        EXPECT_EQ((*m)[2], want[i][1]);
        EXPECT_EQ((*m)[3], want[i][2]);
    }
}

// Code keeps the loggers it was handed, and spdlog's free functions log
// under "kestrova": both follow each new sink and filter.
TEST(Logger, InstallingAgainReachesEveryLogger) {
    std::ostringstream first, second, warnings;
    // Fetched before the first install on purpose: this logger must pick up sinks and filters set
    // later.
    auto kept = get("kestrova::test_kept");
    install(LogFilter::parse("info", warnings), std::make_shared<spdlog::sinks::ostream_sink_mt>(first));
    kept->info("one");
    spdlog::info("two");
    install(LogFilter::parse("warn", warnings), std::make_shared<spdlog::sinks::ostream_sink_mt>(second));
    kept->info("hidden");
    spdlog::info("hidden");
    kept->warn("three");
    spdlog::warn("four");

    auto messages = [&](const std::string& text) {
        std::vector<std::string> out;
        // The level keeps its padding, so "INFO " and the target join without another blank,
        // giving "INFO kestrova two".
        for (const auto& m : test::all_matches(text, R"(\[[^ ]+ (.{5}) ([^\]]+)\] (.*)\n)"))
            out.push_back(m[1] + m[2] + " " + m[3]);
        return out;
    };
    // Two lines and no more also show that the second install cut the loggers off from the first
    // stream.
    EXPECT_EQ(messages(first.str()), (std::vector<std::string>{"INFO kestrova::test_kept one", "INFO kestrova two"}));
    EXPECT_EQ(messages(second.str()),
              (std::vector<std::string>{"WARN kestrova::test_kept three", "WARN kestrova four"}));
}

}  // namespace
}  // namespace kestrova::logging
