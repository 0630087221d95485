/*
 * Checks how KEY=value text becomes environment variables. The EnvFileText tests hand strings to
 * parse_env_text alone, while most of the EnvFile tests put a real file in a temporary folder,
 * call load_env_file and then look at the process environment or the returned error. The loader
 * changes the environment of the test process itself, so tests that load variables hold a
 * ScopedEnv and preset or clear each name first; otherwise an inherited value could decide the
 * result.
 */
#include "app/env_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "helpers.hpp"

namespace kestrova::app {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the entries into owned pairs, so that one EXPECT_EQ compares names, values and their
// order.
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
    // A # starts a comment only after a blank: "A=1 # note" gives 1, "B=a#b" keeps a#b. Single
    // quotes keep backslashes and $ as they are, double quotes decode \n, \" and \\. The word
    // export is dropped only when a blank follows it, so export_B stays a name. The byte order
    // mark is a separate literal because \xBF followed directly by A would be read as one longer
    // hex escape.
    const std::vector<Case> cases = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"\xEF\xBB\xBF"
         "A=1",
         {{"A", "1"}}},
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
    // In order: no equals sign, an empty name, a name starting with a digit, two unclosed quotes,
    // text after a closing quote, an unknown escape and a name with blanks.
    const std::vector<std::string> bad = {"NOEQUALS", "=1",           "1A=2",      "A=\"open",
                                          "A='open",  "A=\"x\" tail", "A=\"\\q\"", "KEY WITH SPACE=1"};
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        // FIRST shows that entries before the bad line survive, and the absent LAST that reading
        // does not resume after it.
        EXPECT_EQ(parse("FIRST=1\n" + line + "\nLAST=2\n"), (Entries{{"FIRST", "1"}}));
    }
}

TEST(EnvFile, NeverOverridesAndFirstDefinitionWins) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("KESTROVA_T_SET", "from-process");
    // A variable that is already set wins over the file, so the names the file is meant to define
    // have to start out unset.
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
    // A malformed line does not turn the load into an error: the entries above it are applied and
    // only those below it are lost.
    EXPECT_TRUE(load_env_file(dir.path() / ".env"));
    EXPECT_STREQ(std::getenv("KESTROVA_T_SET"), "from-process");
    EXPECT_STREQ(std::getenv("KESTROVA_T_NEW"), "new");
    EXPECT_STREQ(std::getenv("KESTROVA_T_TWICE"), "first");
    EXPECT_EQ(std::getenv("KESTROVA_T_AFTER"), nullptr);
}

// Only a well-formed value counts as readable: overlong forms, surrogates,
// code points above U+10FFFF and cut sequences are replaced from the file.
TEST(EnvFile, AValueThatIsNotStrictUtf8IsReplaced) {
    // The process holds current before the load; kept tells whether it survives or gives way to
    // the value in the file.
    struct Case {
        std::string current;
        bool kept;
    };
    // The second row has well-formed sequences of two, three and four bytes, so a check that
    // accepted ASCII alone would fail here.
    const std::vector<Case> cases = {
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/", three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong "/", four bytes
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},  // lead byte past U+10FFFF
        {"ok\xE2\x82", false},        // cut off
        {"\x80", false},              // lone continuation byte
    };
    test::TempDir dir;
    test::write_file(dir.path() / ".env", "KESTROVA_T_VALUE=from-file\n");
    for (const auto& c : cases) {
        // Some rows hold bytes that cannot be printed; PrintToString escapes them, so a failure
        // still names its row.
        SCOPED_TRACE(testing::PrintToString(c.current));
        test::ScopedEnv env;
        env.set("KESTROVA_T_VALUE", c.current);
        EXPECT_TRUE(load_env_file(dir.path() / ".env"));
        EXPECT_STREQ(std::getenv("KESTROVA_T_VALUE"), c.kept ? c.current.c_str() : "from-file");
    }
}

TEST(EnvFile, MissingFileIsIgnoredAndAFolderRefused) {
    test::TempDir dir;
    // Having no file is normal and counts as success, whereas a path that exists but is a folder
    // gives an error.
    EXPECT_TRUE(load_env_file(dir.path() / "absent.env"));
    auto folder = load_env_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "it is not a regular file");
}

TEST(EnvFile, LivesInTheConfigFolder) {
    EXPECT_EQ(env_file_in("/home/u/.config/kestrova"), std::filesystem::path("/home/u/.config/kestrova/.env"));
}

// Its variables reach every child, so only a file no one else could have written counts.
TEST(EnvFile, AFileAnotherUserCouldHaveWrittenIsRefused) {
    // An empty refusal means the file must load; otherwise it holds the exact message expected.
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> prepare;
        std::optional<std::string> refusal;
    };
    // The inner lambda outlives this call, so it captures bits by value. A failing ASSERT_EQ
    // leaves only that lambda, not the test around it.
    auto mode = [](unsigned bits) {
        return [bits](const std::filesystem::path& p) { ASSERT_EQ(::chmod(p.c_str(), bits), 0); };
    };
    // Reading by others is accepted; the write bits 020 (group) and 002 (others) are not. The last
    // row gives the file away with chown, which Linux allows only to a privileged process.
    const std::vector<Case> cases = {
        {"private", mode(0600), std::nullopt},
        {"readable by all", mode(0644), std::nullopt},
        {"group-writable", mode(0620), "other users can write to it"},
        {"writable by others", mode(0602), "other users can write to it"},
        {"another owner", [](const std::filesystem::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
         "it is not owned by the user running the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        test::ScopedEnv env;
        env.set("KESTROVA_T_TRUST", std::nullopt);
        const auto file = dir.path() / ".env";
        test::write_file(file, "KESTROVA_T_TRUST=loaded\n");
        // The text is the same in every row and is written first, so mode or owner alone decides
        // the outcome.
        c.prepare(file);
        auto loaded = load_env_file(file);
        if (c.refusal) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().message(), *c.refusal);
            EXPECT_EQ(std::getenv("KESTROVA_T_TRUST"), nullptr);
        } else {
            EXPECT_TRUE(loaded);
            EXPECT_STREQ(std::getenv("KESTROVA_T_TRUST"), "loaded");
        }
    }
}

TEST(EnvFile, ASpecialFileIsRefusedWithoutWaiting) {
    test::TempDir dir;
    const auto fifo = dir.path() / ".env";
    // Mode 0600 would pass the check on write bits, so this refusal rests on the file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loaded = load_env_file(fifo);  // a blocking open would wait for a writer forever
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "it is not a regular file");
}

}  // namespace
}  // namespace kestrova::app
