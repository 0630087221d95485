/*
 * Runs the registry's package prefetch and its install and removal routes against shell scripts
 * that take the place of npx and uvx, so no package is downloaded. PackageRunners puts the scripts
 * on PATH and records their command lines, while RegistryServer serves one fixed document to the
 * app's registry cache. The HTTP test compares the answer, the saved settings and the recorded
 * runs of the same installs. PATH has to be replaced before a prefetch starts, so the tests that
 * prefetch create their PackageRunners first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "registry/fetch.hpp"
#include "registry/install.hpp"
#include "support/eventually.hpp"
#include "support/process_probe.hpp"
#include "support/session_fixture.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

using kestrova::registry::PrefetchStatus;

// The agents differ in what they can be started with: "ok" offers both runners and so shows that
// npx is preferred, "py" has uvx alone, "broken" names the package that makes the script exit 1,
// "bin" has nothing a runner can start, and "sneaky" has a package name that npx would read as an
// option.
const char* registry_document = R"({"version":"1.0.0","agents":[
  {"id":"ok","name":"OK Agent","version":"1.2.3","icon":"ok.svg",
   "distribution":{"npx":{"package":"ok-pkg","args":["--acp"],"env":{"A":"1"}},"uvx":{"package":"ok-py"}}},
  {"id":"py","name":"Py Agent","version":"0.1.0","distribution":{"uvx":{"package":"py-pkg","args":["serve"]}}},
  {"id":"broken","name":"Broken","version":"1","distribution":{"npx":{"package":"fail-pkg"}}},
  {"id":"bin","name":"Binary","version":"1","distribution":{"binary":{"linux-x86_64":{"archive":"a.tar.gz","cmd":"./a"}}}},
  {"id":"sneaky","name":"Sneaky","version":"1","distribution":{"npx":{"package":"--call=touch /tmp/x"}}}
]})";

// npx and uvx stand-ins on PATH: each appends its command line to "runs" and
// exits 0, except for the package "fail-pkg" (exit 1) and "hang-pkg" (starts a
// child, writes both pids to "pids", sleeps).
class PackageRunners {
public:
    // The script directory comes first on PATH so that its npx and uvx hide installed ones. The
    // system directories stay because the scripts themselves call sleep and mv.
    PackageRunners() : path_("PATH", (dir_.path().string() + ":/usr/bin:/bin")) {
        for (std::string name : {"npx", "uvx"}) {
            auto file = dir_ / name;
            // The arguments are padded with spaces before matching, so a package matches as a
            // whole word: "-y hang-pkg" becomes " -y hang-pkg " and contains " hang-pkg ". The
            // pids go to a temporary file that is then renamed, so a reader finds either no file
            // or both numbers. The final wait keeps the script alive as long as its child.
            write_file(file,
                       "#!/bin/sh\n"
                       "echo \"" +
                           name + " $*\" >> '" + (dir_ / "runs").string() +
                           "'\n"
                           "case \" $* \" in\n"
                           "  *' fail-pkg '*) exit 1 ;;\n"
                           "  *' hang-pkg '*) sleep 300 & echo \"$$ $!\" > '" +
                           (dir_ / "pids.tmp").string() + "'; mv '" + (dir_ / "pids.tmp").string() + "' '" +
                           (dir_ / "pids").string() +
                           "'; wait ;;\n"
                           "esac\n");
            ::chmod(file.c_str(), 0755);
        }
    }
    // Reads the file afresh at each call, in the order the scripts ran. Before the first run there
    // is no file, the first getline fails and the list is empty.
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "runs");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::filesystem::path pid_file() const { return dir_ / "pids"; }

private:
    // Must stay declared before path_, whose initializer reads the directory's path. Destruction
    // goes the other way round, so path_ ends while the directory object still exists.
    TempDir dir_;
    ScopedEnv path_;
};

class RegistryServer {
public:
    RegistryServer()
        : server_([this](http::Request&) -> Task<http::Response> {
              ++requests;
              co_return http::json_text(200, registry_document);
          }) {}
    // The address is plain http on loopback, which a source refuses unless allow_plain_http is
    // set.
    std::shared_ptr<registry::RegistryCache> cache() {
        registry::RegistrySource source{"http://127.0.0.1:" + std::to_string(server_.port()) + "/registry.json"};
        source.allow_plain_http = true;
        return std::make_shared<registry::RegistryCache>(source);
    }
    // Atomic because the server's handler raises it while the test body reads it. Declared before
    // server_, so it exists before the handler can run and outlives the server.
    std::atomic<int> requests{0};

private:
    TestServer server_;
};

TEST(RegistryInstall, PackageNames) {
    for (std::string ok : {"pkg", "@scope/pkg@1.2.3", "pkg==1.0", "x-y_z.v"})
        EXPECT_TRUE(kestrova::registry::is_package_name(ok)) << ok;
    // The explicit length keeps the NUL and the "b" after it; built from the bare literal, the
    // string would end at "a". A leading dash is refused because the name becomes a command-line
    // argument and would be taken for an option.
    for (std::string bad :
         std::vector<std::string>{"", "-y", "--call=sh", "a b", "a\tb", "a\nb", std::string("a\0b", 3)})
        EXPECT_FALSE(kestrova::registry::is_package_name(bad)) << bad;
}

TEST(RegistryInstall, PrefetchOutcomes) {
    PackageRunners runners;
    std::vector<std::string> log;
    kestrova::registry::PrefetchOptions options;
    options.log = [&](const std::string& line) { log.push_back(line); };
    // Builds the arguments in the order each runner needs: "-y" before the package for npx,
    // "--version" after it for uvx. It returns the final status, so the calls run one after
    // another and the log has a fixed order.
    auto prefetch = [&](std::string label, std::string package) {
        std::vector<std::string> args = label == "npx" ? std::vector<std::string>{"-y", package}
                                                       : std::vector<std::string>{package, "--version"};
        kestrova::registry::PrefetchCommand command{label, package, label, args};
        return run_task([&]() { return kestrova::registry::prefetch_package(command, options); });
    };
    EXPECT_EQ(prefetch("npx", "ok-pkg"), PrefetchStatus::ok);
    EXPECT_EQ(prefetch("uvx", "ok-py"), PrefetchStatus::ok);
    EXPECT_EQ(prefetch("npx", "fail-pkg"), PrefetchStatus::failed);
    // The failing package is listed too, since the script writes its line before it decides how to
    // exit.
    EXPECT_EQ(runners.runs(), (std::vector<std::string>{"npx -y ok-pkg", "uvx ok-py --version", "npx -y fail-pkg"}));
    EXPECT_EQ(
        log, (std::vector<std::string>{"[registry] prefetch start: npx -y ok-pkg", "[registry] prefetch ok (npx)",
                                       "[registry] prefetch start: uvx ok-py --version", "[registry] prefetch ok (uvx)",
                                       "[registry] prefetch start: npx -y fail-pkg",
                                       "[registry] prefetch failed (npx): exit exit code: 1"}));

    // With no runner to be found the status is the same as for a failing one; just the log line
    // tells the two apart. This value of PATH ends before the one set by PackageRunners, as locals
    // are destroyed in reverse order.
    ScopedEnv no_runners("PATH", "/nonexistent");
    log.clear();
    EXPECT_EQ(prefetch("npx", "ok-pkg"), PrefetchStatus::failed);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("[registry] prefetch spawn failed (npx): ")) << log[1];
}

TEST(RegistryInstall, PrefetchPastTheLimitEndsTheWholeGroup) {
    PackageRunners runners;
    std::vector<std::string> log;
    // The limit must be long enough for the script to start and write its pid file, and far
    // shorter than the child's sleep of 300 seconds.
    kestrova::registry::PrefetchOptions options{std::chrono::milliseconds(1500),
                                                [&](const std::string& l) { log.push_back(l); }};
    kestrova::registry::PrefetchCommand command{"npx", "hang-pkg", "npx", {"-y", "hang-pkg"}};
    EXPECT_EQ(run_task([&]() { return kestrova::registry::prefetch_package(command, options); }),
              PrefetchStatus::timeout);
    // If the file is missing, both stay 0 and the assertion on the second number stops the test.
    // Going on would be wrong, because kill with pid 0 addresses the test's own process group.
    int runner = 0, child = 0;
    std::ifstream(runners.pid_file()) >> runner >> child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(log.back(), "[registry] prefetch timeout (npx) — killing pid " + std::to_string(runner));
    // The runner was reaped by the prefetch; its child had no one to wait for but init.
    EXPECT_NE(::kill(runner, 0), 0);
    EXPECT_TRUE(eventually([&] { return process_gone(child); }));
}

TEST(RegistryInstall, InstallAndRemoveOverHttp) {
    PackageRunners runners;
    RegistryServer registry;
    // The registry server is declared before the app, so it outlives the app that fetches from it.
    TestApp app({.prepare = [&](AppState& state) { state.registry_cache = registry.cache(); }});
    auto c = app.client();
    auto install = [&](const std::string& id) {
        return c.send(json_request("POST", "/api/acp/registry/install", ordered_json{{"registryId", id}}.dump()));
    };

    auto ok = install("ok");
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_EQ(ok.body, R"({"installed":true,"agentId":"registry:ok","name":"OK Agent","prefetchStatus":"ok"})");
    auto py = install("py");
    EXPECT_EQ(py.body, R"({"installed":true,"agentId":"registry:py","name":"Py Agent","prefetchStatus":"ok"})");
    // A failed prefetch does not undo the install: the answer is still 200 and the failure is
    // merely reported in prefetchStatus.
    auto broken = install("broken");
    EXPECT_EQ(broken.status, 200u);
    EXPECT_EQ(ordered_json::parse(broken.body)["prefetchStatus"], "failed");
    // For uvx the prefetch replaces the agent's own arguments with "--version", so "serve" is
    // saved below but not run here.
    EXPECT_EQ(runners.runs(), (std::vector<std::string>{"npx -y ok-pkg", "uvx py-pkg --version", "npx -y fail-pkg"}));

    auto saved = app.saved().value();
    auto n = saved.agents.size();
    // New agents are appended, so after three installs "ok" is at n - 3, "py" at n - 2 and
    // "broken" at n - 1.
    const auto& entry = saved.agents[n - 3];
    EXPECT_EQ(entry.id, "registry:ok");
    EXPECT_EQ(entry.mode, "acp");
    EXPECT_EQ(entry.command, "npx");
    EXPECT_EQ(entry.args, (std::vector<std::string>{"-y", "ok-pkg", "--acp"}));
    EXPECT_EQ(entry.env.size(), 1u);
    EXPECT_EQ(entry.icon, "ok.svg");
    EXPECT_FALSE(entry.builtin);
    EXPECT_EQ(entry.registryId, "ok");
    EXPECT_EQ(entry.registryVersion, "1.2.3");
    EXPECT_EQ(saved.agents[n - 2].command, "uvx");
    EXPECT_EQ(saved.agents[n - 2].args, (std::vector<std::string>{"py-pkg", "serve"}));
    EXPECT_FALSE(saved.agents[n - 2].icon);

    // Taken just before the repeated install, so the check holds however many fetches the first
    // three needed: a duplicate is refused without asking the registry.
    int fetches = registry.requests;
    auto again = install("ok");
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.body, R"({"error":"Agent already installed"})");
    EXPECT_EQ(registry.requests, fetches);

    struct Refusal {
        std::string id;
        unsigned status;
        std::string body;
    };
    // An unknown id is 404, while an agent that exists but cannot be run is 400. The second body
    // needs the x delimiter because its text contains a parenthesis followed by a quote, which
    // would end a plain raw string.
    for (const auto& r : std::vector<Refusal>{
             {"missing", 404, R"({"error":"Agent not found in registry"})"},
             {"bin", 400, R"x({"error":"Agent has no installable distribution (binary-only)"})x"},
             {"sneaky", 400, R"({"error":"Agent package name is not valid"})"},
         }) {
        auto answer = install(r.id);
        EXPECT_EQ(answer.status, r.status) << r.id;
        EXPECT_EQ(answer.body, r.body);
    }
    EXPECT_EQ(app.live().agents.size(), n);
    EXPECT_EQ(runners.runs().size(), 3u) << "nothing refused was run";

    // The path takes the registry id "ok", not the agent id "registry:ok".
    auto removed = c.send(HttpRequest{"DELETE", "/api/acp/registry/install/ok", {}, std::nullopt});
    EXPECT_EQ(removed.status, 200u);
    EXPECT_EQ(removed.body, R"({"uninstalled":true})");
    EXPECT_EQ(app.saved().value().agents.size(), n - 1);
    auto gone = c.send(HttpRequest{"DELETE", "/api/acp/registry/install/ok", {}, std::nullopt});
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, R"({"error":"No installed agent with that registry ID"})");
    // Ids are compared with their case: "py" is still installed, yet "PY" finds nothing.
    EXPECT_EQ(c.send(HttpRequest{"DELETE", "/api/acp/registry/install/PY", {}, std::nullopt}).status, 404u);
    EXPECT_EQ(install("ok").status, 200u) << "installed again after its removal";
    EXPECT_EQ(c.send(json_request("POST", "/api/acp/registry/install", R"({"registryId":7})")).status, 422u);
}

TEST(RegistryInstall, RemovalTakesEveryEntryOfTheId) {
    auto doc = settings::default_settings();
    settings::AgentEntry a;
    a.id = "registry:x";
    a.name = "X";
    a.command = "npx";
    a.registryId = "x";
    doc.agents.push_back(a);
    // push_back copied the entry, so only the second one gets the new id. Both keep registryId
    // "x", which is what the removal goes by.
    a.id = "copy";
    doc.agents.push_back(a);
    auto others = doc.agents.size() - 2;
    TestApp app({.document = doc});
    auto c = app.client();
    EXPECT_EQ(c.send(HttpRequest{"DELETE", "/api/acp/registry/install/x", {}, std::nullopt}).status, 200u);
    EXPECT_EQ(app.saved().value().agents.size(), others);
    EXPECT_EQ(app.live().defaultAgentId, doc.defaultAgentId);
}

}  // namespace
}  // namespace kestrova::test
