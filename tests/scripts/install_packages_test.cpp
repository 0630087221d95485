#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_spec.hpp"
#include "platform/run_captured.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {
namespace {

// scripts/install-packages beside a package list of our own, with apt-get
// and sudo replaced by programs that only write down how they were called.
struct InstallRun {
    TempDir dir;

    // Call this once per object: copying the script throws if the copy is already there, and the
    // recorded calls would add up.
    std::string run(const std::string& packages, std::vector<std::string> groups) {
        std::filesystem::create_directories(dir / "scripts");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file(source_dir() / "scripts" / "install-packages", dir / "scripts" / "install-packages");
        write_file(dir / "scripts" / "packages", packages);
        write_script("apt-get", "echo \"apt-get $*\" >> '" + (dir / "calls").string() + "'\n");
        // Passes its arguments on, so a call made through sudo still reaches the recording
        // apt-get.
        write_script("sudo", "exec \"$@\"\n");
        platform::ProcessSpec spec;
        spec.program = (dir / "scripts" / "install-packages").string();
        spec.args = std::move(groups);
        spec.env_set = {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}};
        auto done = platform::run_captured_blocking(std::move(spec), std::chrono::seconds(60), 1 << 20);
        // A failed run also returns empty text, which a test expecting no output would accept, so
        // the failure is recorded here.
        EXPECT_TRUE(done && done->status.success());
        return done ? done->stdout_text : "";
    }

    // The file appears with the first apt-get call, so a missing file means there was none.
    std::string calls() const { return std::filesystem::exists(dir / "calls") ? read_file(dir / "calls") : ""; }

private:
    void write_script(const std::string& name, const std::string& body) {
        write_file(dir / "bin" / name, "#!/bin/sh\n" + body);
        ::chmod((dir / "bin" / name).c_str(), 0755);
    }
};

// Before a long install it says what it installs and for what, and apt-get
// waits for another install's lock rather than failing at once.
TEST(InstallPackages, SaysWhatAndWhyAndWaitsForThePackageManagersLock) {
    InstallRun install;
    const auto out = install.run(
        "build cmake\nbuild kestrova-missing-a\ntest kestrova-missing-b\nbench kestrova-missing-c\n",
        {"build", "test"});
    EXPECT_NE(out.find("  build, for building the server: kestrova-missing-a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  test, for the test suite and the database servers it starts: kestrova-missing-b\n"),
              std::string::npos)
        << out;
    // The packages of both groups go into a single install after one update; cmake is left out as
    // already present, and the bench package because its group was not asked for.
    EXPECT_EQ(install.calls(),
              "apt-get -o DPkg::Lock::Timeout=600 update -qq\n"
              "apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends kestrova-missing-a "
              "kestrova-missing-b\n");
}

// Relies on cmake being installed on the machine that runs the tests.
TEST(InstallPackages, NothingMissingCallsNoPackageManager) {
    InstallRun install;
    EXPECT_EQ(install.run("build cmake\n", {"build"}), "");
    EXPECT_EQ(install.calls(), "");
}

}  // namespace
}  // namespace kestrova::test
