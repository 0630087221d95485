/*
 * Checks that the health and terminal diagnostics answers keep their exact shape. One test asks
 * over HTTP while an access key is set and no session is held, the other calls the diagnostics
 * functions directly with PATH and SHELL swapped for the length of a scope.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/access_key.hpp"
#include "routes/health/diagnostics.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

using nlohmann::ordered_json;

TEST(HealthRoutes, AnswerWithoutASessionWhileAKeyIsSet) {
    auto doc = settings::default_settings();
    doc.accessKeyHash = *auth::hash_key("k");
    doc.sessionSecret = "s";
    TestApp app({.document = doc});
    auto c = app.client();
    auto health = c.get("/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, R"({"status":"ok","bootId":"00000000-0000-4000-8000-000000000000"})");
    // The boot id has to stay the same between two requests to one app, so the bodies must match
    // exactly.
    EXPECT_EQ(c.get("/health").body, health.body);

    auto diagnostics = c.get("/api/diagnostics/terminal");
    ASSERT_EQ(diagnostics.status, 200u);
    // ordered_json keeps keys in the order they were written, so the comparisons below pin the
    // order as well as the names.
    auto d = ordered_json::parse(diagnostics.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"osVersion", "detectedShell", "ptyAvailable", "ptyError", "pathEntries"}));
    std::vector<std::string> shell_keys;
    for (const auto& [k, v] : d["detectedShell"].items()) shell_keys.push_back(k);
    EXPECT_EQ(shell_keys, (std::vector<std::string>{"path", "args", "exists"}));
    EXPECT_FALSE(d["osVersion"].get<std::string>().empty());
    // Holds with or without a working pty: a null error goes with true, an error text with false.
    EXPECT_EQ(d["ptyAvailable"].get<bool>(), d["ptyError"].is_null());
}

TEST(TerminalDiagnostics, PathEntriesAndShell) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    {
        // Empty elements are kept: the three colons split this into four entries, the last one
        // being the nothing after the trailing colon.
        ScopedEnv path("PATH", "/a::/b:");
        ScopedEnv shell("SHELL", (dir / "folder").string());
        auto d = routes::health::collect_diagnostics();
        EXPECT_EQ(d.pathEntries, (std::vector<std::string>{"/a", "", "/b", ""}));
        EXPECT_EQ(d.detectedShell.path, (dir / "folder").string());
        EXPECT_FALSE(d.detectedShell.exists);  // a folder is no shell
    }
    {
        ScopedEnv path("PATH", std::nullopt);
        ScopedEnv shell("SHELL", "/bin/sh");
        auto d = routes::health::collect_diagnostics();
        EXPECT_EQ(d.pathEntries, std::vector<std::string>{""});
        EXPECT_TRUE(d.detectedShell.exists);
    }
    auto failed = routes::health::failed_diagnostics("boom");
    EXPECT_EQ(routes::health::diagnostics_json(failed),
              R"x({"osVersion":"Unknown (task panicked)","detectedShell":{"path":"","args":[],"exists":false},)x"
              R"x("ptyAvailable":false,"ptyError":"Diagnostics task panicked: boom","pathEntries":[]})x");
}

}  // namespace
}  // namespace kestrova::test
