#include "app/env_file.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kestrova::app {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries parse(std::string_view text) {
    Entries out;
    for (auto& e : parse_env_text(text)) out.emplace_back(e.name, e.value);
    return out;
}

TEST(EnvFileText, Syntax) {
    struct Case {
        std::string text;
        Entries entries;
    };
    const std::vector<Case> cases = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
        {"# comment\n\n  A = 1  \r\n", {{"A", "1"}}},
        {"export A=1\nexport_B=2", {{"A", "1"}, {"export_B", "2"}}},
        {"A=1 # note\nB=a#b", {{"A", "1"}, {"B", "a#b"}}},
        {"A=", {{"A", ""}}},
        {"A='$x \\n \"q\"' # c", {{"A", "$x \\n \"q\""}}},
        {"A=\"l1\\nl2 \\\"q\\\" \\\\ # kept\" # dropped", {{"A", "l1\nl2 \"q\" \\ # kept"}}},
        {"my.key_2=v", {{"my.key_2", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.entries);
    }
}

TEST(EnvFileText, MalformedLineStopsLoading) {
    const std::vector<std::string> bad = {"NOEQUALS", "=1", "1A=2", "A=\"open", "A='open", "A=\"x\" tail",
                                          "A=\"\\q\"", "KEY WITH SPACE=1"};
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse("FIRST=1\n" + line + "\nLAST=2\n"), (Entries{{"FIRST", "1"}}));
    }
}

TEST(EnvFile, NeverOverridesAndFirstDefinitionWins) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("KESTROVA_T_SET", "from-process");
    env.set("KESTROVA_T_NEW", std::nullopt);
    env.set("KESTROVA_T_TWICE", std::nullopt);
    env.set("KESTROVA_T_AFTER", std::nullopt);
    test::write_file(dir.path() / ".env",
                     "KESTROVA_T_SET=from-file\n"
                     "KESTROVA_T_NEW=new\n"
                     "KESTROVA_T_TWICE=first\n"
                     "KESTROVA_T_TWICE=second\n"
                     "broken line\n"
                     "KESTROVA_T_AFTER=never\n");
    load_env_file(dir.path() / ".env");
    EXPECT_STREQ(std::getenv("KESTROVA_T_SET"), "from-process");
    EXPECT_STREQ(std::getenv("KESTROVA_T_NEW"), "new");
    EXPECT_STREQ(std::getenv("KESTROVA_T_TWICE"), "first");
    EXPECT_EQ(std::getenv("KESTROVA_T_AFTER"), nullptr);
}

TEST(EnvFile, MissingFileIsIgnored) {
    test::TempDir dir;
    load_env_file(dir.path() / "absent.env");
    load_env_file(dir.path());  // a folder cannot be read as a file
    SUCCEED();
}

TEST(EnvFile, BuildTimePathIsTheEnvFileAboveTheSourceFolder) {
    EXPECT_EQ(default_env_file().filename(), ".env");
    EXPECT_TRUE(default_env_file().is_absolute());
}

}  // namespace
}  // namespace kestrova::app
