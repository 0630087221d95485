/*
 * Tests the command line parser through its result, which is either a Cli with the settings or a
 * CliExit with a text, a target stream and an exit code. The fixture clears the two environment
 * variables first, so settings of the machine running the tests cannot change the defaults. Tests
 * then unwrap the expected alternative with parsed() or exited(), or look at the raw outcome
 * through parse(). Error and help texts are compared in full, so a change of wording has to be
 * made here too.
 */
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kestrova::app {
namespace {

using test::ScopedEnv;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KESTROVA_HOST", std::nullopt);
        env.set("KESTROVA_PORT", std::nullopt);
    }
    // Builds a new command for each call, so a variable changed in the middle of a test counts for
    // the next parse.
    static CliOutcome parse(std::vector<std::string> args) { return build_cli_command().parse(args); }
    // The std::get in the message runs only when the check fails, that is, when the outcome is a
    // CliExit. ASSERT macros cannot be used in a function that returns a value, so a failure is
    // recorded and a default Cli lets the test go on.
    static Cli parsed(std::vector<std::string> args) {
        auto outcome = parse(std::move(args));
        EXPECT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<CliExit>(outcome).text;
        return std::holds_alternative<Cli>(outcome) ? std::get<Cli>(outcome) : Cli{};
    }
    static CliExit exited(std::vector<std::string> args) {
        auto outcome = parse(std::move(args));
        EXPECT_TRUE(std::holds_alternative<CliExit>(outcome));
        return std::holds_alternative<CliExit>(outcome) ? std::get<CliExit>(outcome) : CliExit{};
    }
    ScopedEnv env;
};

TEST_F(CliTest, DefaultsWithoutOptionsOrEnvironment) {
    Cli cli = parsed({});
    EXPECT_EQ(cli.host, "0.0.0.0");
    EXPECT_EQ(cli.port, 3100);
    EXPECT_FALSE(cli.reset_auth || cli.no_open || cli.install_service || cli.uninstall_service);
}

TEST_F(CliTest, OptionsShortFormsAndFlags) {
    // The parser accepts installing and uninstalling together; it does not treat the two flags as
    // a conflict.
    Cli cli = parsed(
        {"-H", "127.0.0.1", "-p", "4000", "--reset-auth", "--no-open", "--install-service", "--uninstall-service"});
    EXPECT_EQ(cli.host, "127.0.0.1");
    EXPECT_EQ(cli.port, 4000);
    EXPECT_TRUE(cli.reset_auth && cli.no_open && cli.install_service && cli.uninstall_service);

    // The value may follow an equals sign, be glued to the short form, or both. A lone dash counts
    // as a value, and a "--" between the option and its value is skipped: `--port -- 82` gives 82.
    EXPECT_EQ(parsed({"--host=::1", "--port=80"}).host, "::1");
    EXPECT_EQ(parsed({"-p80"}).port, 80);
    EXPECT_EQ(parsed({"-p=81"}).port, 81);
    EXPECT_EQ(parsed({"--host", "-"}).host, "-");
    EXPECT_EQ(parsed({"--port", "--", "82"}).port, 82);
}

// An empty `port` marks a value that must be refused, with `reason` as the last part of the
// message.
TEST_F(CliTest, PortValues) {
    struct Case {
        std::string value;
        std::optional<std::uint16_t> port;
        std::string reason;
    };
    // The number is read first and its range checked after that. So 65536 and -1 are numbers
    // outside 0..=65535, while the twenty nines do not even fit 64 bits, whose largest unsigned
    // value is 18446744073709551615, and get the overflow message. A plus sign and leading zeros
    // are allowed, a leading space is not.
    const std::vector<Case> cases = {
        {"0", 0, ""},
        {"65535", 65535, ""},
        {"+80", 80, ""},
        {"0080", 80, ""},
        {"65536", std::nullopt, "65536 is not in 0..=65535"},
        {"abc", std::nullopt, "invalid digit found in string"},
        {"8o", std::nullopt, "invalid digit found in string"},
        {" 80", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"99999999999999999999", std::nullopt, "number too large to fit in target type"},
        {"-99999999999999999999", std::nullopt, "number too small to fit in target type"},
        {"-1", std::nullopt, "-1 is not in 0..=65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The equals form is needed here: as a separate argument "-1" would be taken for an
        // option, as ParseErrors shows.
        auto outcome = parse({"--port=" + c.value});
        if (c.port) {
            ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
            EXPECT_EQ(std::get<Cli>(outcome).port, *c.port);
        } else {
            ASSERT_TRUE(std::holds_alternative<CliExit>(outcome));
            const auto& exit = std::get<CliExit>(outcome);
            // A bad value gets the hint about --help but no usage line, unlike an unexpected
            // argument.
            EXPECT_EQ(exit.text, "error: invalid value '" + c.value + "' for '--port <PORT>': " + c.reason +
                                     "\n\nFor more information, try '--help'.\n");
            EXPECT_TRUE(exit.to_stderr);
            EXPECT_EQ(exit.code, 2);
        }
    }
}

TEST_F(CliTest, CommandLineBeatsEnvironmentWhichBeatsDefault) {
    env.set("KESTROVA_PORT", "4000");
    env.set("KESTROVA_HOST", "localhost");
    EXPECT_EQ(parsed({}).port, 4000);
    EXPECT_EQ(parsed({}).host, "localhost");
    // The variable still holds 4000 here, so 5000 can only come from the command line.
    EXPECT_EQ(parsed({"--port", "5000"}).port, 5000);
    EXPECT_EQ(parsed({"-H", "127.0.0.1"}).host, "127.0.0.1");
}

// A bad variable stops the parse when the port would come from it, with the same text as a bad
// option. With --port given, the value "word" is not looked at and 5000 is accepted.
TEST_F(CliTest, EnvironmentPortIsCheckedOnlyWhenUsed) {
    env.set("KESTROVA_PORT", "word");
    CliExit exit = exited({});
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.text,
              "error: invalid value 'word' for '--port <PORT>': invalid digit found in string\n\n"
              "For more information, try '--help'.\n");
    EXPECT_EQ(parsed({"--port", "5000"}).port, 5000);

    env.set("KESTROVA_PORT", "-1");
    EXPECT_NE(exited({}).text.find("-1 is not in 0..=65535"), std::string::npos);
}

TEST_F(CliTest, ParseErrors) {
    // Both blocks start with a line break, which makes the blank line after the message above
    // them.
    const std::string usage = "\nUsage: kestrova [OPTIONS]\n";
    const std::string more = "\nFor more information, try '--help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // The usage block follows errors about the shape of the command line but is left out when a
    // value is missing. `--port -1` complains about "-1", not about a missing value, since a dash
    // and a digit look like an option. After "--" even "--port" is a plain argument, and none is
    // accepted. The long and short form of an option count as the same argument, so `--port 1 -p
    // 2` is a repetition.
    const std::vector<Case> cases = {
        {{"--foo"}, "error: unexpected argument '--foo' found\n" + usage + more},
        {{"--foo=1"}, "error: unexpected argument '--foo' found\n" + usage + more},
        {{"-x"}, "error: unexpected argument '-x' found\n" + usage + more},
        {{"serve"}, "error: unexpected argument 'serve' found\n" + usage + more},
        {{"--", "--port"}, "error: unexpected argument '--port' found\n" + usage + more},
        {{"--hots", "x"},
         "error: unexpected argument '--hots' found\n\n  tip: a similar argument exists: '--host'\n" + usage + more},
        {{"--port"}, "error: a value is required for '--port <PORT>' but none was supplied\n" + more},
        {{"-H"}, "error: a value is required for '--host <HOST>' but none was supplied\n" + more},
        {{"--host", "--no-open"}, "error: a value is required for '--host <HOST>' but none was supplied\n" + more},
        {{"--port", "-1"}, "error: unexpected argument '-1' found\n" + usage + more},
        {{"--no-open=yes"},
         "error: unexpected value 'yes' for '--no-open' found; no more were expected\n" + usage + more},
        {{"--port", "1", "-p", "2"},
         "error: the argument '--port <PORT>' cannot be used multiple times\n" + usage + more},
        {{"--no-open", "--no-open"}, "error: the argument '--no-open' cannot be used multiple times\n" + usage + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliExit exit = exited(c.args);
        EXPECT_EQ(exit.text, c.text);
        EXPECT_TRUE(exit.to_stderr);
        EXPECT_EQ(exit.code, 2);
    }
}

TEST_F(CliTest, VersionAndHelp) {
    // Text the user asked for goes to standard output with code 0; mistakes go to standard error
    // with code 2.
    for (const std::string flag : {"--version", "-V"}) {
        CliExit exit = exited({flag});
        EXPECT_EQ(exit.text, "kestrova 0.1.0\n");
        EXPECT_FALSE(exit.to_stderr);
        EXPECT_EQ(exit.code, 0);
    }
    // The brackets after `env:` show the current value, which is empty because SetUp cleared both
    // variables.
    const std::string help =
        "Kestrova backend server\n"
        "\n"
        "Usage: kestrova [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  -H, --host <HOST>        Host to bind to [env: KESTROVA_HOST=] [default: 0.0.0.0]\n"
        "  -p, --port <PORT>        Port to bind to [env: KESTROVA_PORT=] [default: 3100]\n"
        "      --reset-auth         Clear access key and session secret from settings on startup\n"
        "      --no-open            Do not open the browser automatically on server start\n"
        "      --install-service    Install kestrova as a user-level service that auto-starts on logon (Linux "
        "systemd --user), then exit. No admin rights required. The service runs with the supplied --host/--port "
        "plus --no-open\n"
        "      --uninstall-service  Remove the user-level service registration installed by --install-service, "
        "then exit\n"
        "  -h, --help               Print help\n"
        "  -V, --version            Print version\n";
    for (const std::string flag : {"--help", "-h"}) {
        CliExit exit = exited({flag});
        EXPECT_EQ(exit.text, help);
        EXPECT_FALSE(exit.to_stderr);
        EXPECT_EQ(exit.code, 0);
    }
    // Help wins over a later mistake, not over an earlier one.
    EXPECT_EQ(exited({"--help", "--foo"}).code, 0);
    // Arguments are handled from left to right and the first one that ends the parse decides the
    // outcome.
    EXPECT_EQ(exited({"--foo", "--help"}).code, 2);

    // The help shows the value from the environment beside the built-in default, which stays 3100.
    env.set("KESTROVA_PORT", "4000");
    EXPECT_NE(exited({"-h"}).text.find("[env: KESTROVA_PORT=4000] [default: 3100]"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::app
