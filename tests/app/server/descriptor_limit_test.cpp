#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "text_count.hpp"

namespace kestrova::test {
namespace {

using boost::asio::ip::tcp;

std::size_t open_descriptors(int pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// Waits until the server's standard error holds `needle`.
bool wait_for_log(const ServerProcess& server, const std::string& needle) {
    return eventually([&] { return server.err().find(needle) != std::string::npos; });
}

TEST(ServerBinary, AtTheDescriptorLimitAcceptBacksOffAndLogsOncePerEpisode) {
    ServerProcess server({{}, {{"KESTROVA_LOG", "warn"}}, std::nullopt});

    // Only the server's soft limit is lowered, a few descriptors above what it holds.
    rlimit normal{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &normal), 0) << std::strerror(errno);
    const rlimit low{open_descriptors(server.pid()) + 4, normal.rlim_max};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

    boost::asio::io_context context;
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<tcp::socket>(context));
        clients.back()->connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    }
    ASSERT_TRUE(wait_for_log(server, "accept failed: Too many open files")) << server.err().substr(0, 2000);

    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &normal, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
    ASSERT_TRUE(wait_for_log(server, "accepting connections again")) << server.err().substr(0, 2000);

    // One line when a run of failures starts and one when it ends; the server's
    // own descriptors coming and going may split the run, never multiply the lines.
    auto log = server.err();
    auto starts = count_of(log, "accept failed");
    EXPECT_EQ(starts, count_of(log, "accepting connections again")) << log.substr(0, 2000);
    EXPECT_LE(starts, clients.size() + 1) << log.substr(0, 2000);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kestrova::test
