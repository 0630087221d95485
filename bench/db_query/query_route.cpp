// The query route answering 100,000 rows × 5 columns from PostgreSQL, in
// process (session look-up, the engine on one leased connection, the JSON
// answer written out), against `psql -At -c` of the same query (bench/db/compare
// runs both).
//   bench_db route <host> <port> <user> <password> <database> <rounds> <sql>
//       prints the median seconds of one answer
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/query/running_queries.hpp"
#include "routes/db/query.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace {

using namespace kestrova;

template <class F>
auto run(boost::asio::io_context& io, F make) {
    auto future = boost::asio::co_spawn(io, std::move(make), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

int route(int argc, char** argv) {
    if (argc < 9) return 2;
    settings::DatabaseConnection record;
    record.id = "bench";
    record.driver = settings::DbDriver::postgres;
    record.host = argv[2];
    record.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    record.username = argv[4];
    record.database = argv[6];
    const std::string password = argv[5];
    const int rounds = std::atoi(argv[7]);
    const std::string sql = argv[8];

    auto options = db::DbManagerOptions{};
    options.open_tunnel =
        [](const settings::DatabaseConnection&) -> Task<std::expected<std::optional<db::TunnelLease>, db::DbError>> {
        co_return std::nullopt;
    };
    options.connect = [password](const settings::DatabaseConnection& connection, std::optional<db::Endpoint> at) {
        return db::connect(connection, password, at);
    };
    auto ctx = std::make_shared<routes::db::DbContext>();
    auto document = settings::default_settings();
    document.databaseConnections.push_back(record);
    ctx->settings = std::make_shared<settings::SettingsHandle>(document, "/dev/null");
    ctx->manager = std::make_shared<db::DbManager>(std::move(options));
    ctx->running_queries = std::make_shared<db::query::RunningQueryRegistry>();

    boost::asio::io_context io;
    auto opened = run(io, [&]() { return ctx->manager->open_session(record); });
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return 1;
    }
    const std::string body = nlohmann::json{{"sql", sql}}.dump();
    std::vector<double> seconds;
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (int i = 0; i < rounds; ++i) {
        auto req = http::Request::make("POST", "/api/db/connections/bench/query", body);
        req.headers.set("content-type", "application/json");
        req.params = {{"id", "bench"}};
        const auto start = std::chrono::steady_clock::now();
        auto res = run(io, [&]() { return routes::db::execute_query(*ctx, req); });
        const auto text = res.body_text();
        std::fwrite(text.data(), 1, text.size(), sink);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (res.status != 200) {
            std::fprintf(stderr, "status %u: %.200s\n", res.status, std::string(text).c_str());
            return 1;
        }
    }
    std::fclose(sink);
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f\n", seconds[seconds.size() / 2]);
    run(io, [&]() { return ctx->manager->close_all("bench"); });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "route") return route(argc, argv);
    std::fprintf(stderr, "usage: bench_db route <host> <port> <user> <password> <database> <rounds> <sql>\n");
    return 2;
}
