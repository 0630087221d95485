/*
 * Checks how typed text becomes something to run: splitting a command into words, separating
 * assignments from program and arguments, finding the program on PATH, and reading slash commands.
 * It also checks which helper function a shell is given. Tests that look up programs share a
 * process-wide memory of found paths, so FakePrograms puts its own folder first on PATH and clears
 * that memory at both ends of its life.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "platform/search_path.hpp"
#include "support/scoped_env.hpp"
#include "terminal/cli_command.hpp"
#include "terminal/command_path.hpp"
#include "terminal/shell_helper.hpp"
#include "terminal/submit.hpp"

namespace kestrova::test {
namespace {

using terminal::build_agent_cli_command;
using terminal::split_command_words;

// Puts a folder of fake programs first on PATH for the test's life.
class FakePrograms {
public:
    // dir_ is declared before path_, so the folder exists when PATH is built from it, and PATH is
    // restored before the folder goes. The cache is cleared after PATH has changed, or a name
    // found by an earlier test could answer with its old path.
    FakePrograms() : path_("PATH", dir_.path().string() + ":" + platform::process_search_path()) {
        terminal::clear_command_path_cache();
    }
    ~FakePrograms() { terminal::clear_command_path_cache(); }
    std::string add(const std::string& name, const std::string& script = "#!/bin/sh\necho fake\n") {
        return write_script(dir_.path(), name, script).string();
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv path_;
};

// Backslashes are plain characters, so Windows paths survive, and one kind of quote is literal
// inside the other. An open quote runs to the end of the text, touching pieces join into one word,
// and an empty quoted word yields none.
TEST(CommandWords, QuotesGroupAndVanishWithoutEscapes) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"claude --verbose", {"claude", "--verbose"}},
        {"  a\t\tb\n", {"a", "b"}},
        {"FOO=\"a b\" claude", {"FOO=a b", "claude"}},
        {"\"C:\\Program Files\\Tool\\claude.cmd\" --flag", {"C:\\Program Files\\Tool\\claude.cmd", "--flag"}},
        {"say 'it is' \"x'y\"", {"say", "it is", "x'y"}},
        {"tool 'open end", {"tool", "open end"}},
        {"tool \"\"", {"tool"}},
        {"a\"b\"'c'd", {"abcd"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_words(c.text), c.words) << c.text;
}

// Only leading words with a proper name before the first "=" are assignments: "=x" has no name and
// "A-B" is not one, so both are looked up as programs, while "X=2" after the program is an
// argument. When no program word follows, as in "FOO=1 BAR=2", the default program runs and the
// assignments are dropped.
TEST(AgentCliCommand, AssignmentsProgramAndArguments) {
    FakePrograms fakes;
    std::string claude = fakes.add("claude");
    std::string weird = fakes.add("=x");
    std::string dashed = fakes.add("A-B=1");
    using Env = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::optional<std::string> command;
        terminal::CliCommand expected;
    } cases[] = {
        {std::nullopt, {claude, {}, {}, "/w"}},
        {"   ", {claude, {}, {}, "/w"}},
        {"FOO=1 BAR=2", {claude, {}, {}, "/w"}},
        {"FOO=\"a b\" claude", {claude, {}, Env{{"FOO", "a b"}}, "/w"}},
        {"FOO= claude", {claude, {}, Env{{"FOO", ""}}, "/w"}},
        {"FOO=1 claude --verbose X=2", {claude, {"--verbose", "X=2"}, Env{{"FOO", "1"}}, "/w"}},
        {"=x claude", {weird, {"claude"}, {}, "/w"}},
        {"A-B=1 claude", {dashed, {"claude"}, {}, "/w"}},
        {"K=a=b claude", {claude, {}, Env{{"K", "a=b"}}, "/w"}},
    };
    for (const auto& c : cases) {
        auto built = build_agent_cli_command(c.command, "claude", "/w");
        ASSERT_TRUE(built) << c.command.value_or("(none)") << ": " << built.error().message();
        EXPECT_EQ(*built, c.expected) << c.command.value_or("(none)");
    }
    EXPECT_EQ(build_agent_cli_command("auggie-missing --x", "claude", "/w").error().message(),
              "Could not find 'auggie-missing' in PATH");
}

TEST(CommandPath, FoundNamesAreRememberedUntilCleared) {
    FakePrograms fakes;
    std::string tool = fakes.add("kestrova-tool");
    EXPECT_EQ(terminal::resolve_command_path("kestrova-tool"), tool);
    std::filesystem::remove(tool);
    EXPECT_EQ(terminal::resolve_command_path("kestrova-tool"), tool) << "answered from memory";
    // Names are matched by case, so the remembered lower-case entry must not answer this one.
    EXPECT_EQ(terminal::resolve_command_path("Kestrova-tool").error().message(),
              "Could not find 'Kestrova-tool' in PATH");
    terminal::clear_command_path_cache();
    EXPECT_EQ(terminal::resolve_command_path("kestrova-tool").error().message(),
              "Could not find 'kestrova-tool' in PATH");
    // Misses are not remembered.
    fakes.add("kestrova-tool");
    EXPECT_EQ(terminal::resolve_command_path("kestrova-tool"), tool);

    // Not a program: no execute bit, or a folder.
    write_file(fakes.dir() / "plain", "data");
    std::filesystem::create_directory(fakes.dir() / "folder");
    EXPECT_FALSE(terminal::find_in_path("plain"));
    EXPECT_FALSE(terminal::find_in_path("folder"));
    // A full path to a program is answered unchanged.
    EXPECT_EQ(terminal::find_in_path(tool), tool);
}

// The rest keeps its leading space, so "/model opus" splits into "model" and " opus". The slash
// must be the very first byte, and text that is not valid UTF-8 gives no command.
TEST(SlashCommand, NameRunsToTheFirstSpace) {
    using Parsed = std::optional<std::pair<std::string_view, std::string_view>>;
    EXPECT_EQ(terminal::parse_slash_command("/model opus"), (Parsed{{"model", " opus"}}));
    EXPECT_EQ(terminal::parse_slash_command("/"), (Parsed{{"", ""}}));
    EXPECT_EQ(terminal::parse_slash_command("/ x"), (Parsed{{"", " x"}}));
    EXPECT_EQ(terminal::parse_slash_command("/clear"), (Parsed{{"clear", ""}}));
    EXPECT_EQ(terminal::parse_slash_command(" /clear"), std::nullopt);
    EXPECT_EQ(terminal::parse_slash_command(""), std::nullopt);
    EXPECT_EQ(terminal::parse_slash_command("/\xFF"), std::nullopt);
}

// The match is looser than whole names, since "BASH5" and "shell" count as posix, yet "pwsh",
// "powershell" and "fish" also contain "sh" and must not be taken for it.
TEST(ShellFunction, ChosenByTheLowerCasedStem) {
    struct Case {
        std::string shell;
        bool posix, powershell;
    } cases[] = {
        {"/bin/bash", true, false},
        {"/usr/bin/zsh", true, false},
        {"dash", true, false},
        {"/opt/BASH5", true, false},
        {"shell", true, false},
        {"/usr/bin/pwsh", false, true},
        {"PWSH.EXE", false, true},
        {"powershell", false, true},
        {"/usr/bin/fish", false, false},
        {"nu.exe", false, false},
        {"", false, false},
        {"/bin/.sh", false, false},
    };
    for (const auto& c : cases) {
        auto text = terminal::shell_function_text(c.shell);
        // A shell without a text makes both comparisons false, which is what the last four cases
        // expect.
        EXPECT_EQ(text && text->starts_with("kestrova()"), c.posix) << c.shell;
        EXPECT_EQ(text && text->starts_with("function kestrova"), c.powershell) << c.shell;
    }
}

}  // namespace
}  // namespace kestrova::test
