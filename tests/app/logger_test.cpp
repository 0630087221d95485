/*
 * Tests how a log filter is read from text and how installed loggers lay out their lines.
 * LogFilter::parse turns comma-separated directives into a filter and writes complaints to the
 * given stream, and level_for then gives the level for a target. The last test hands such a filter
 * to install with an in-memory sink, logs through get and reads the text back.
 */
#include "app/logger.hpp"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace kestrova::logging {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, Directives) {
    struct Case {
        std::string spec;
        std::string target;
        level_enum level;
    };
    // A bare level is the default for all targets, and a bare target means trace for that target.
    // The target kestrova::git::runner falls under both kestrova=debug and kestrova::git=off and
    // gets the narrower one, off. A target that no directive covers is off, while an empty spec
    // lets errors through.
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
        // None of these specs may warn, not even the last, which has an empty part after its
        // comma.
        EXPECT_EQ(warnings.str(), "");
    }
}

TEST(LogFilter, UnreadablePartsWarnOnceEachAndAreIgnored) {
    std::ostringstream warnings;
    auto filter = LogFilter::parse("info,kestrova=loud,a=b=c", warnings);
    EXPECT_EQ(warnings.str(),
              "warning: invalid logging spec 'kestrova=loud', ignoring it\n"
              "warning: invalid logging spec 'a=b=c', ignoring it\n");
    // The valid part stays in force when its neighbours are dropped.
    EXPECT_EQ(filter.level_for("kestrova::x"), level_enum::info);
}

TEST(Logger, LineLayoutAndFiltering) {
    std::ostringstream out, warnings;
    install(LogFilter::parse("warn,kestrova::test_verbose=debug", warnings),
            std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    get("kestrova::test_quiet")->info("hidden");
    get("kestrova::test_quiet")->warn("shown {}", 1);
    get("kestrova::test_verbose")->debug("details");
    get("kestrova::test_verbose")->error("broken");

    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Four calls give three lines, because info lies below the default level warn.
    ASSERT_EQ(got.size(), 3u) << out.str();
    // The level fills five characters, which is why WARN is expected with a trailing blank.
    const std::regex stamp(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.{5}) ([^\]]+)\] (.*))");
    const std::vector<std::array<std::string, 3>> want = {
        {"WARN ", "kestrova::test_quiet", "shown 1"},
        {"DEBUG", "kestrova::test_verbose", "details"},
        {"ERROR", "kestrova::test_verbose", "broken"},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, stamp)) << got[i];
        EXPECT_EQ(m[1], want[i][0]);
        EXPECT_EQ(m[2], want[i][1]);
        EXPECT_EQ(m[3], want[i][2]);
    }
}

}  // namespace
}  // namespace kestrova::logging
