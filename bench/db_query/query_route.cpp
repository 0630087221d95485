// The query route answering 100,000 rows × 5 columns from PostgreSQL, in
// process (session look-up, the engine on one leased connection, the JSON
// answer written out), against `psql -At -c` of the same query (bench/db/compare
// runs both).
//   bench_db route <host> <port> <user> <password> <database> <rounds> <sql>
//       prints the median seconds of one answer
// And the database WebSocket reading a whole table in chunks, acknowledging
// each, over a real socket on loopback:
//   bench_db socket <host> <port> <user> <password> <database> <rounds> <table>
//       prints the median rows per second of one fetch
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/query/running_queries.hpp"
#include "http/server.hpp"
#include "routes/db/query.hpp"
#include "routes/db/ws/socket.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/io_context_group.hpp"

namespace {

using namespace kestrova;

template <class F>
auto run(boost::asio::io_context& io, F make) {
    auto future = boost::asio::co_spawn(io, std::move(make), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

struct Target {
    settings::DatabaseConnection record;
    std::string password;
};

Target target_of(char** argv) {
    Target out;
    out.record.id = "bench";
    out.record.driver = settings::DbDriver::postgres;
    out.record.host = argv[2];
    out.record.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    out.record.username = argv[4];
    out.record.database = argv[6];
    out.password = argv[5];
    return out;
}

std::shared_ptr<db::DbManager> make_manager(const std::string& password) {
    auto options = db::DbManagerOptions{};
    options.open_tunnel =
        [](const settings::DatabaseConnection&) -> Task<std::expected<std::optional<db::TunnelLease>, db::DbError>> {
        co_return std::nullopt;
    };
    options.connect = [password](const settings::DatabaseConnection& connection, std::optional<db::Endpoint> at) {
        return db::connect(connection, password, at);
    };
    return std::make_shared<db::DbManager>(std::move(options));
}

int route(int argc, char** argv) {
    if (argc < 9) return 2;
    auto [record, password] = target_of(argv);
    const int rounds = std::atoi(argv[7]);
    const std::string sql = argv[8];

    auto ctx = std::make_shared<routes::db::DbContext>();
    auto document = settings::default_settings();
    document.databaseConnections.push_back(record);
    ctx->settings = std::make_shared<settings::SettingsHandle>(document, "/dev/null");
    ctx->manager = make_manager(password);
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

// Seconds of one whole fetch: the request, every chunk acknowledged as it
// arrives, until "query-complete".
double fetch_seconds(unsigned short port, const std::string& table, std::uint64_t& rows) {
    namespace beast = boost::beast;
    boost::asio::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1:" + std::to_string(port), "/api/db/connections/bench/ws");
    ws.read_message_max(0);
    ws.text(true);
    const std::string request = nlohmann::json{{"type", "fetch-data"}, {"table", table}, {"limit", 1u << 30}}.dump();
    const std::string ack = R"({"type":"ack"})";
    const auto start = std::chrono::steady_clock::now();
    ws.write(boost::asio::buffer(request));
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        ws.read(buffer);
        const std::string_view frame(static_cast<const char*>(buffer.cdata().data()), buffer.cdata().size());
        if (frame.starts_with(R"({"type":"query-row-chunk")")) {
            ws.write(boost::asio::buffer(ack));
        } else if (frame.starts_with(R"({"type":"query-complete")")) {
            rows = nlohmann::json::parse(frame)["totalRows"].get<std::uint64_t>();
            break;
        } else if (!frame.starts_with(R"({"type":"query-progress")")) {
            throw std::runtime_error(std::string(frame.substr(0, 300)));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    beast::error_code ignored;
    ws.close(beast::websocket::close_code::normal, ignored);
    return seconds;
}

int socket_fetch(int argc, char** argv) {
    if (argc < 9) return 2;
    auto [record, password] = target_of(argv);
    const int rounds = std::atoi(argv[7]);
    const std::string table = argv[8];
    auto manager = make_manager(password);

    boost::asio::io_context io;
    auto opened = run(io, [&]() { return manager->open_session(record); });
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return 1;
    }
    http::Router router;
    routes::db::ws::add_db_socket_routes(
        router, std::make_shared<const routes::db::ws::DbSocketContext>(routes::db::ws::DbSocketContext{manager}));
    http::Server server(std::move(router).handler());
    util::IoContextGroup connections{1, "bench-io"};
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto served = boost::asio::co_spawn(io, server.serve(std::move(acceptor), connections.executors()),
                                        boost::asio::use_future);
    io.restart();
    std::thread loop([&] { io.run(); });

    std::vector<double> per_second;
    int status = 0;
    try {
        for (int i = 0; i < rounds; ++i) {
            std::uint64_t rows = 0;
            const double seconds = fetch_seconds(port, table, rows);
            per_second.push_back(static_cast<double>(rows) / seconds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    server.shutdown();
    served.wait();
    io.stop();
    loop.join();
    connections.stop();
    if (status != 0) return status;
    std::sort(per_second.begin(), per_second.end());
    std::printf("%.0f\n", per_second[per_second.size() / 2]);
    run(io, [&]() { return manager->close_all("bench"); });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "route") return route(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "socket") return socket_fetch(argc, argv);
    std::fprintf(stderr,
                 "usage: bench_db route|socket <host> <port> <user> <password> <database> <rounds> <sql|table>\n");
    return 2;
}
