/*
 * Tests opening the browser with a fake xdg-open script, so that no real browser starts, and
 * compares the start-up console texts word for word. The script leaves what it saw in a file
 * beside itself, which the test reads after open_url returns.
 */
#include "app/browser.hpp"

#include <gtest/gtest.h>

#include "app/console.hpp"
#include "helpers.hpp"

namespace kestrova::app {
namespace {

// env is declared after bin and so is destroyed before it, while the directory still exists.
class OpenUrlTest : public ::testing::Test {
protected:
    // The directory is the whole PATH, so without fake_opener() there is no xdg-open to find, and
    // script bodies have to manage with shell builtins.
    void SetUp() override { env.set("PATH", bin.path().string()); }
    void fake_opener(const std::string& body) { test::write_script(bin.path() / "xdg-open", "#!/bin/sh\n" + body); }
    test::TempDir bin;
    test::ScopedEnv env;
};

TEST_F(OpenUrlTest, PassesTheAddressAsOneArgumentWithoutOurTerminal) {
    // Every argument is followed by a bar, so a split address would show more than one. An empty
    // standard input leaves `line` empty, which is written as "none".
    fake_opener(
        "printf '%s|' \"$@\" > \"$0.args\"\n"
        "[ -t 0 ] || read -r line; echo \"stdin:${line:-none}\" >> \"$0.args\"\n"
        "echo noise; echo noise >&2\n");
    ASSERT_TRUE(open_url(browser_address(3101)));
    EXPECT_EQ(test::read_file(bin.path() / "xdg-open.args"), "http://localhost:3101|stdin:none\n");
}

// The order matters: the first call needs a PATH without the script, the second finds it and
// reports its exit status.
TEST_F(OpenUrlTest, FailuresAreReported) {
    EXPECT_EQ(open_url("http://localhost:1").error().message(), "No such file or directory (os error 2)");
    fake_opener("exit 3\n");
    EXPECT_EQ(open_url("http://localhost:1").error().message(), "xdg-open exited with status 3");
}

TEST(Console, BannerAndLogonTaskTip) {
    std::ostringstream out;
    print_start_banner(out, "0.0.0.0", 3100);
    print_logon_task_tip(out, "/opt/kestrova build/kestrova");
    EXPECT_EQ(out.str(),
              "Server running on http://0.0.0.0:3100\n"
              "\n"
              "Tip: closing this terminal will stop the server.\n"
              "To keep it running in the background (auto-starts on logon):\n"
              "/opt/kestrova build/kestrova --install-service\n"
              "Backend on this platform: Linux systemd --user. Remove later with `/opt/kestrova build/kestrova "
              "--uninstall-service`.\n"
              "\n");
}

}  // namespace
}  // namespace kestrova::app
