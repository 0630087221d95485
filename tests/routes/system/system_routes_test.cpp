/*
 * Exercises the metrics, process listing and kill routes against the running system, using real
 * sleep processes and a real listening socket. The helpers list_processes and kill_pid wrap the
 * two process routes, and their order matters: a pid can be killed only after a listing has shown
 * it, and until then the answer is 404. GPU figures come from a library held in the application
 * state, which one test replaces with a fake one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
#include "platform/nvml.hpp"
#include "platform/process.hpp"
#include "platform/process_spec.hpp"
#include "support/test_app.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {
namespace {

using Json = nlohmann::ordered_json;

// Keys come back in the order of the JSON text because Json is ordered_json; the plain json type
// would sort them and hide a change of order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The sleep lasts far longer than a test, so the process does not end by itself while it is being
// checked. A failed start throws, since without a pid the test has nothing to work on.
platform::Process start_sleep() {
    platform::ProcessSpec spec;
    spec.program = "sleep";
    spec.args = {"1000"};
    auto process = platform::spawn(spec);
    if (!process) throw std::runtime_error("sleep did not start");
    return std::move(*process);
}

// A loopback TCP listener of this process; its port is the kernel's choice.
struct Listener {
    // Close-on-exec keeps the socket out of programs started later, so the sleep process is not
    // listed with this port.
    platform::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The order is fixed: bind with port 0 makes the kernel choose a port, and getsockname
        // then writes the chosen one back into addr.
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.get(), 1) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listener");
        port = ntohs(addr.sin_port);
    }
};

// The result points into list, so it is valid only while that object lives unchanged. It is null
// when the pid is not listed.
const Json* find_pid(const Json& list, pid_t pid) {
    for (const auto& p : list["processes"])
        if (p["pid"] == pid) return &p;
    return nullptr;
}

// Besides returning the list, the request makes the listed pids known to the kill route.
Json list_processes(TestApp& app) {
    auto answer = app.client().get("/api/system/processes");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), "application/json");
    return Json::parse(answer.body);
}

// The body is passed as raw text so that a test can choose its exact form. An empty answer is
// expected for success and for 404 alike.
unsigned kill_pid(TestApp& app, const std::string& body) {
    auto answer = app.client().send(json_request("POST", "/api/system/kill-process", body));
    EXPECT_TRUE(answer.body.empty()) << answer.body;
    return answer.status;
}

TEST(SystemRoutes, MetricsFromProcWithoutGpu) {
    TestApp app;
    auto answer = app.client().get("/api/system/metrics");
    ASSERT_EQ(answer.status, 200u);
    auto json = Json::parse(answer.body);
    EXPECT_EQ(keys_of(json), (std::vector<std::string>{"cpuUsage", "memUsedBytes", "memTotalBytes", "gpuUsage",
                                                       "gpuMemoryUsedBytes", "gpuMemoryTotalBytes"}));
    EXPECT_TRUE(json["cpuUsage"].is_number_float());
    EXPECT_GE(json["cpuUsage"].get<double>(), 0.0);
    EXPECT_LE(json["cpuUsage"].get<double>(), 100.0);
    EXPECT_GT(json["memTotalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE(json["memUsedBytes"].get<std::uint64_t>(), json["memTotalBytes"].get<std::uint64_t>());
    // Without the GPU library its figures are 0, the usage still a float.
    EXPECT_NE(answer.body.find("\"gpuUsage\":0.0,"), std::string::npos) << answer.body;
    EXPECT_EQ(json["gpuMemoryTotalBytes"], 0);
}

TEST(SystemRoutes, GpuFiguresThroughTheLibrary) {
    TestApp::Options options;
    // A library that fails to load throws here, so the test cannot go on with the zero figures of
    // a missing GPU.
    options.prepare = [](AppState& state) {
        auto nvml = platform::Nvml::load(fake_nvml_library().c_str());
        if (!nvml) throw std::runtime_error(nvml.error().message());
        state.nvml = *nvml;
    };
    TestApp app(std::move(options));
    auto metrics = app.client().get("/api/system/metrics").body;
    // The text is searched because 42 and 42.0 compare equal as parsed JSON numbers. The byte
    // counts are 3 and 8 times 2^30, and the closing brace shows that these keys come last.
    EXPECT_NE(metrics.find("\"gpuUsage\":42.0,\"gpuMemoryUsedBytes\":3221225472,\"gpuMemoryTotalBytes\":8589934592}"),
              std::string::npos)
        << metrics;
    auto list = list_processes(app);
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"processes", "cpuCount", "gpuAvailable", "gpuName", "gpuUsage",
                                                       "gpuMemoryUsedBytes", "gpuMemoryTotalBytes"}));
    EXPECT_EQ(list["gpuAvailable"], true);
    EXPECT_EQ(list["gpuName"], "Fake GPU 9000");
    EXPECT_EQ(list["gpuUsage"], 42);
    EXPECT_EQ(list["gpuMemoryTotalBytes"], 8ULL << 30);
}

TEST(SystemRoutes, ListsAStartedProcessWithItsPortsAndKillsIt) {
    TestApp app;
    Listener listener;
    auto sleeper = start_sleep();
    const auto pid = sleeper.pid();

    // Nothing has been listed yet: every id is unknown.
    EXPECT_EQ(kill_pid(app, R"({"pid":)" + std::to_string(pid) + "}"), 404u);

    auto list = list_processes(app);
    EXPECT_GE(list["cpuCount"].get<unsigned>(), 1u);
    EXPECT_EQ(list["gpuAvailable"], false);
    EXPECT_TRUE(list["gpuName"].is_null());
    const Json* entry = find_pid(list, pid);
    ASSERT_TRUE(entry) << "sleep " << pid << " not listed";
    EXPECT_EQ(keys_of(*entry), (std::vector<std::string>{"pid", "name", "cmd", "cpuUsage", "memoryBytes",
                                                         "gpuMemoryBytes", "ports", "status"}));
    EXPECT_EQ((*entry)["name"], "sleep");
    EXPECT_EQ((*entry)["cmd"], "sleep 1000");
    EXPECT_TRUE((*entry)["gpuMemoryBytes"].is_null());
    EXPECT_EQ((*entry)["ports"], Json::array());
    // Sleeping, or still running just after it started.
    EXPECT_TRUE((*entry)["status"] == "Sleep" || (*entry)["status"] == "Run") << (*entry)["status"];

    // The test application serves from inside this process, so this one entry must show both the
    // listener's port and the application's own.
    const Json* self = find_pid(list, ::getpid());
    ASSERT_TRUE(self);
    auto ports = (*self)["ports"].get<std::vector<std::uint16_t>>();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_NE(std::find(ports.begin(), ports.end(), listener.port), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), app.port()), ports.end());

    // Started after the listing: unknown until the next one.
    auto later = start_sleep();
    EXPECT_EQ(kill_pid(app, R"({"pid":)" + std::to_string(later.pid()) + "}"), 404u);

    // With force the process ends by SIGKILL, as the signal check below confirms.
    EXPECT_EQ(kill_pid(app, R"({"pid":)" + std::to_string(pid) + R"(,"force":true})"), 204u);
    auto status = sleeper.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    // A zero timeout merely asks for the state: no status means the second sleep is still running.
    EXPECT_FALSE(later.wait_for(std::chrono::milliseconds(0))) << "only the listed process is ended";
}

TEST(SystemRoutes, KillRefusesIdsThatNameNoSingleListedProcess) {
    TestApp app;
    // Listing first makes sure that the 404s below are not just the answer given before a listing.
    list_processes(app);
    // These fit an unsigned 32-bit number but are special to the system's kill call: 0 means the
    // caller's process group, and 4294967295 as a signed value is -1, meaning all processes it may
    // signal. The array form shows that fields are also read by position.
    for (const char* body : {R"({"pid":0})", R"({"pid":4294967295})", R"([2147483648])"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(kill_pid(app, body), 404u);
    }
    // None of these can be read as an unsigned 32-bit pid, so the request itself is at fault. The
    // test leaves the exact 4xx code open but rules out 404, which is for well-formed ids.
    for (const char* body : {R"({"pid":-1})", R"({"pid":4294967296})", R"({"pid":"1234"})", "{}", R"({"pid":1.5})"}) {
        SCOPED_TRACE(body);
        // Sent directly because kill_pid expects an empty body, and a rejected request may come
        // with an error text.
        auto answer = app.client().send(json_request("POST", "/api/system/kill-process", body));
        EXPECT_GE(answer.status, 400u);
        EXPECT_LT(answer.status, 500u);
        EXPECT_NE(answer.status, 404u);
    }
}

}  // namespace
}  // namespace kestrova::test
