/*
 * Checks how the server is installed and removed as a systemd user unit, without reaching the real
 * service manager. The fixture puts a shell script named systemctl first on PATH and points the
 * configuration folder at a temporary one. Tests then call the install and uninstall functions and
 * compare the printed text, the logged commands and the unit file left on disk. Failures are
 * provoked by naming a subcommand in an environment variable that the script reads. Two tests at
 * the end need no fixture and cover argument quoting and the choice of the unit's path.
 */
#include "app/service.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace kestrova::service {
namespace {

// A stand-in for systemctl: appends its arguments to calls.log and fails the
// subcommands named in FAKE_SYSTEMCTL_FAIL with a message on stderr.
constexpr const char* fake_systemctl = R"sh(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_DIR/calls.log"
for word in $FAKE_SYSTEMCTL_FAIL; do
  if [ "$word" = "$2" ]; then
    echo "Failed to $2: Access denied" >&2
    echo "  (details)"
    exit 1
  fi
done
if [ "$2" = "is-enabled" ]; then
  [ -f "$XDG_CONFIG_HOME/systemd/user/$3" ] && { echo enabled; exit 0; }
  echo disabled; exit 1
fi
exit 0
)sh";

class LogonTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_script(bin.path() / "systemctl", fake_systemctl);
        // The script's folder comes first, so a lookup by name finds the fake before a systemctl
        // installed on the machine.
        env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
        env.set("XDG_CONFIG_HOME", config.path().string());
        env.set("FAKE_SYSTEMCTL_DIR", bin.path().string());
        env.set("FAKE_SYSTEMCTL_FAIL", "");
    }
    // The script appends one line per call, so this gives the commands in order since the log was
    // last removed. Reading it checks both which commands ran and their sequence.
    std::string calls() const { return test::read_file(bin.path() / "calls.log"); }
    // This is the same path the script tests for is-enabled, so the fake says "enabled" exactly
    // while this file exists.
    std::filesystem::path unit() const { return config.path() / "systemd/user/kestrova.service"; }

    // Members are destroyed in reverse order, so env goes before the two folders its variables
    // point into.
    test::TempDir bin, config;
    test::ScopedEnv env;
};

TEST_F(LogonTaskTest, InstallWritesTheUnitAndEnablesIt) {
    std::ostringstream out;
    ASSERT_TRUE(install_logon_task("0.0.0.0", 4000, out));
    // On Linux this link names the running executable, here the test binary itself, and that is
    // the path the unit has to start.
    auto exe = std::filesystem::read_symlink("/proc/self/exe").string();

    EXPECT_EQ(out.str(),
              "Installing Kestrova Backend Server as a user-level service...\n"
              "  Binary : " +
                  exe +
                  "\n"
                  "  Address: http://0.0.0.0:4000\n"
                  "Installed systemd --user unit 'kestrova.service'.\n"
                  "The server starts automatically at user logon and is running now.\n"
                  "Status : systemctl --user status kestrova.service\n"
                  "Stop   : systemctl --user stop   kestrova.service\n"
                  "Remove : " +
                  exe + " --uninstall-service\n");
    // The stop is sent on a first install too. The reload has to come before enable so that
    // systemd knows the newly written unit, and --now starts it as well as enabling it.
    EXPECT_EQ(calls(),
              "--user stop kestrova.service\n"
              "--user daemon-reload\n"
              "--user enable --now kestrova.service\n");
    std::string text = test::read_file(unit());
    EXPECT_NE(
        text.find("ExecStart=" + systemd_quote(exe) + " \"--host\" \"0.0.0.0\" \"--port\" \"4000\" \"--no-open\"\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    EXPECT_TRUE(logon_task_registered());

    // A second install replaces the unit with the new arguments.
    ASSERT_TRUE(install_logon_task("127.0.0.1", 5000, out));
    text = test::read_file(unit());
    EXPECT_NE(text.find("\"--host\" \"127.0.0.1\" \"--port\" \"5000\" \"--no-open\""), std::string::npos);
    // The old port must be gone entirely, which shows the unit was rewritten and not appended to.
    EXPECT_EQ(text.find("4000"), std::string::npos);
}

TEST_F(LogonTaskTest, InstallFailureNamesTheStepAndLeavesNoUnit) {
    // The script compares with its second argument, since the first is --user. Stop and
    // daemon-reload therefore succeed and only the last of the three commands fails.
    env.set("FAKE_SYSTEMCTL_FAIL", "enable");
    std::ostringstream out;
    auto result = install_logon_task("0.0.0.0", 3100, out);
    ASSERT_FALSE(result);
    // The message joins the script's stderr line and its stdout line, each trimmed, with nothing
    // between them. That is why "denied" runs straight into "(details)".
    EXPECT_EQ(result.error().message,
              "systemctl --user enable --now kestrova.service failed: Failed to enable: Access denied(details)");
    EXPECT_FALSE(std::filesystem::exists(unit()));
    EXPECT_FALSE(logon_task_registered());
}

TEST_F(LogonTaskTest, InstallWithoutSystemctlFails) {
    // No such folder is created, so the search for systemctl finds nothing and ends in error 2,
    // ENOENT.
    env.set("PATH", bin.path().string() + "/none");
    std::ostringstream out;
    auto result = install_logon_task("0.0.0.0", 3100, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(logon_task_registered());
}

TEST_F(LogonTaskTest, UninstallRemovesTheUnit) {
    std::ostringstream ignored;
    ASSERT_TRUE(install_logon_task("0.0.0.0", 3100, ignored));
    // Drops the commands logged by the install, so the comparison below sees only those of the
    // uninstall.
    std::filesystem::remove(bin.path() / "calls.log");

    std::ostringstream out;
    ASSERT_TRUE(uninstall_logon_task(out));
    EXPECT_EQ(out.str(),
              "Uninstalling Kestrova Backend Server user-level service...\n"
              "Removed systemd --user unit 'kestrova.service'.\n");
    EXPECT_EQ(calls(), "--user disable --now kestrova.service\n--user daemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(unit()));
    EXPECT_FALSE(logon_task_registered());
}

TEST_F(LogonTaskTest, UninstallWithoutUnitIsNotAFailure) {
    std::ostringstream out;
    // Having nothing to remove counts as success, so uninstalling can be repeated. Only the
    // printed text tells the two outcomes apart.
    ASSERT_TRUE(uninstall_logon_task(out));
    EXPECT_EQ(out.str(),
              "Uninstalling Kestrova Backend Server user-level service...\n"
              "No systemd --user unit 'kestrova.service' found \u2014 nothing to remove.\n");
}

TEST_F(LogonTaskTest, UninstallRefusedKeepsTheUnit) {
    std::ostringstream out;
    ASSERT_TRUE(install_logon_task("0.0.0.0", 3100, out));
    // Set only after the install has succeeded, so the refusal meets a unit that really exists.
    // The file must then stay, as the service is still enabled.
    env.set("FAKE_SYSTEMCTL_FAIL", "disable");
    auto result = uninstall_logon_task(out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "systemctl --user disable --now kestrova.service failed: Failed to disable: Access denied(details)");
    EXPECT_TRUE(std::filesystem::exists(unit()));
}

TEST(SystemdQuote, KeepsEachArgumentOnePieceAndLiteral) {
    EXPECT_EQ(systemd_quote("/opt/my apps/kestrova"), "\"/opt/my apps/kestrova\"");
    // Quotes and backslashes each gain a backslash, so neither can end the quoted argument or
    // change the character after it.
    EXPECT_EQ(systemd_quote(R"(a"b\c)"), R"("a\"b\\c")");
    // systemd expands % specifiers and $ variables even inside quotes, and doubling the sign makes
    // each literal.
    EXPECT_EQ(systemd_quote("100%$HOME"), "\"100%%$$HOME\"");
    // A raw line break would end the directive in the unit file, so it is written as a backslash
    // and an n.
    EXPECT_EQ(systemd_quote("x\ny"), "\"x\\ny\"");
}

TEST(UnitPath, FollowsXdgConfigHomeElseHome) {
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(unit_path().value(), "/cfg/systemd/user/kestrova.service");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", "/home/someone");
    EXPECT_EQ(unit_path().value(), "/home/someone/.config/systemd/user/kestrova.service");
    // The XDG rules accept only absolute paths, so a relative value is treated as if unset and the
    // HOME set above decides again.
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(unit_path().value(), "/home/someone/.config/systemd/user/kestrova.service");
}

}  // namespace
}  // namespace kestrova::service
