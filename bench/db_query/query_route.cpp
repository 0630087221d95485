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
// And the query route answering a find of wide MongoDB documents from the
// tests' wire-protocol fake (one of 200,000 keys; 300 of 100 keys each, no
// key shared), against libbson writing the same documents as relaxed
// Extended JSON:
//   bench_db mongo <rounds>
//       prints the median seconds of the one-document find, of libbson on it,
//       of the 300-document find and of libbson on those
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <bson/bson.h>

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
#include "support/db_fake_mongo.hpp"
#include "util/io_context_group.hpp"

namespace {

using namespace kestrova;

// Measures three paths, picked by the first argument. route and mongo call the query handler
// directly with a hand-made request; socket starts a real HTTP server and reads a table from it
// over a WebSocket. All three first open a database session through a DbManager, then repeat the
// work for the given rounds and print medians on stdout. run() drives one coroutine to its end on
// the calling thread, so it must not be used while another thread runs the same io_context. The
// connection id "bench" has to match in the saved record, the request paths and close_all.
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

// argv[1] is the mode, so the host starts at 2; the password is argv[5] and the database argv[6].
// The caller has to check argc first.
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

std::shared_ptr<db::DbManager> make_manager(std::optional<std::string> password) {
    auto options = db::DbManagerOptions{};
    // Answers every request with no lease, so no tunnel is set up for a connection.
    options.open_tunnel =
        [](const settings::DatabaseConnection&) -> Task<std::expected<std::optional<db::TunnelLease>, db::DbError>> {
        co_return std::nullopt;
    };
    // The password is captured by value because the manager calls this after make_manager has
    // returned.
    options.connect = [password](const settings::DatabaseConnection& connection, std::optional<db::Endpoint> at) {
        return db::connect(connection, password, at);
    };
    return std::make_shared<db::DbManager>(std::move(options));
}

// The query routes' context over one saved connection; its session opened.
std::shared_ptr<routes::db::DbContext> opened_context(boost::asio::io_context& io,
                                                      const settings::DatabaseConnection& record,
                                                      std::optional<std::string> password) {
    auto ctx = std::make_shared<routes::db::DbContext>();
    auto document = settings::default_settings();
    // The request names the connection only by its id, so the record is put in the settings as
    // well as passed to open_session below.
    document.databaseConnections.push_back(record);
    ctx->settings = std::make_shared<settings::SettingsHandle>(document, "/dev/null");
    ctx->manager = make_manager(std::move(password));
    ctx->running_queries = std::make_shared<db::query::RunningQueryRegistry>();
    auto opened = run(io, [&]() { return ctx->manager->open_session(record); });
    if (opened) return ctx;
    std::fprintf(stderr, "%s\n", opened.error().display().c_str());
    return nullptr;
}

int route(int argc, char** argv) {
    if (argc < 9) return 2;
    auto [record, password] = target_of(argv);
    const int rounds = std::atoi(argv[7]);
    const std::string sql = argv[8];

    boost::asio::io_context io;
    auto ctx = opened_context(io, record, password);
    if (!ctx) return 1;
    // Built with the JSON library so that quotes and backslashes in the SQL are escaped.
    const std::string body = nlohmann::json{{"sql", sql}}.dump();
    std::vector<double> seconds;
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (int i = 0; i < rounds; ++i) {
        auto req = http::Request::make("POST", "/api/db/connections/bench/query", body);
        req.headers.set("content-type", "application/json");
        // No router runs here, so the path's id parameter is filled in by hand.
        req.params = {{"id", "bench"}};
        // The clock covers the handler, the body text and its write to the sink; building the
        // request and checking the status stay outside.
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
    // The upper median: index 2 of 5 sorted rounds is the middle one, and index 2 of 4 is the
    // third. At least one round is needed.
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
    // Zero lifts Beast's limit on message size, so a large chunk cannot fail the read.
    ws.read_message_max(0);
    ws.text(true);
    // The limit of 2^30, or 1,073,741,824 rows, stands for the whole table.
    const std::string request = nlohmann::json{{"type", "fetch-data"}, {"table", table}, {"limit", 1u << 30}}.dump();
    const std::string ack = R"({"type":"ack"})";
    // Starts after the handshake, so connecting is not counted.
    const auto start = std::chrono::steady_clock::now();
    ws.write(boost::asio::buffer(request));
    beast::flat_buffer buffer;
    for (;;) {
        // read() appends to the buffer, so the previous frame has to be dropped first.
        buffer.clear();
        ws.read(buffer);
        const std::string_view frame(static_cast<const char*>(buffer.cdata().data()), buffer.cdata().size());
        // Frames are told apart by their first characters, which spares parsing each chunk; this
        // relies on type being the first key. Progress frames are passed over without an ack, and
        // another kind ends the fetch with an exception.
        if (frame.starts_with(R"({"type":"query-row-chunk")")) {
            ws.write(boost::asio::buffer(ack));
        } else if (frame.starts_with(R"({"type":"query-complete")")) {
            rows = nlohmann::json::parse(frame)["totalRows"].get<std::uint64_t>();
            break;
        } else if (!frame.starts_with(R"({"type":"query-progress")")) {
            throw std::runtime_error(std::string(frame.substr(0, 300)));
        }
    }
    // Taken before the closing handshake, whose errors no longer matter.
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
    // Port 0 has the system pick a free one; it is read back before the acceptor is moved into
    // serve().
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto served = boost::asio::co_spawn(io, server.serve(std::move(acceptor), connections.executors()),
                                        boost::asio::use_future);
    // The earlier run() left io stopped, and the loop thread would return at once without this.
    // From here until the join, io belongs to that thread.
    io.restart();
    std::thread loop([&] { io.run(); });

    std::vector<double> per_second;
    int status = 0;
    // Exceptions are held here so that the shutdown below still happens: leaving with the loop
    // thread unjoined would terminate the program.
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
    // The order matters: the server is told to stop while its loop still runs, serve() is waited
    // for, and only then are io and its thread stopped.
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

// Documents given as BSON bytes, their keys `prefix` and a number, their
// values 32-bit integers.
std::string document_of_keys(const std::string& prefix, int keys) {
    bson_t doc = BSON_INITIALIZER;
    for (int i = 0; i < keys; ++i) {
        const std::string key = prefix + std::to_string(i);
        bson_append_int32(&doc, key.c_str(), static_cast<int>(key.size()), i);
    }
    // Copied out before bson_destroy releases the document's memory.
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len);
    bson_destroy(&doc);
    return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer: libbson writing every document as relaxed Extended JSON.
double libbson_seconds(const std::vector<std::string>& documents, std::FILE* sink) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& bytes : documents) {
        bson_t doc;
        // bson_init_static makes a view of bytes without copying, so bytes must outlive doc.
        if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            throw std::runtime_error("a bench document is no BSON");
        std::size_t length = 0;
        // The text is allocated by libbson and has to go back through bson_free.
        char* text = bson_as_relaxed_extended_json(&doc, &length);
        std::fwrite(text, 1, length, sink);
        bson_free(text);
    }
    return seconds_since(start);
}

// Takes a copy, so sorting leaves the caller's rounds in order. values must not be empty.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int mongo_finds(int rounds) {
    // median_of reads an element, so there must be at least one round.
    if (rounds < 1) return 2;
    test::FakeMongoServer mongo;
    const std::vector<std::string> wide = {document_of_keys("k", 200'000)};
    std::vector<std::string> distinct;
    // Gives 30,000 different keys, d0_0 to d299_99. The underscore keeps them apart: without it,
    // key 11 of document 1 and key 1 of document 11 would both be d111.
    for (int d = 0; d < 300; ++d) distinct.push_back(document_of_keys("d" + std::to_string(d) + "_", 100));
    for (const auto& bytes : wide) mongo.put_bson("bench", "wide", bytes);
    for (const auto& bytes : distinct) mongo.put_bson("bench", "distinct", bytes);

    settings::DatabaseConnection record;
    record.id = "bench";
    record.name = "bench";
    record.driver = settings::DbDriver::mongo;
    record.host = "127.0.0.1";
    record.port = mongo.port();
    record.database = "bench";
    boost::asio::io_context io;
    auto ctx = opened_context(io, record, std::nullopt);
    if (!ctx) return 1;
    std::FILE* sink = std::fopen("/dev/null", "w");
    // The seconds of one answer, which must hold `rows` rows.
    auto find_seconds = [&](const std::string& collection, std::size_t rows) {
        auto req = http::Request::make("POST", "/api/db/connections/bench/query",
                                       nlohmann::json{{"sql", "db." + collection + ".find({})"}}.dump());
        req.headers.set("content-type", "application/json");
        req.params = {{"id", "bench"}};
        const auto start = std::chrono::steady_clock::now();
        auto res = run(io, [&]() { return routes::db::execute_query(*ctx, req); });
        const auto text = res.body_text();
        std::fwrite(text.data(), 1, text.size(), sink);
        const double seconds = seconds_since(start);
        // Checked after the clock has stopped. The comma after the number makes the match exact: 1
        // does not pass for 10.
        if (res.status != 200 || text.find("\"rowCount\":" + std::to_string(rows) + ",") == std::string::npos)
            throw std::runtime_error("status " + std::to_string(res.status) + ": " + std::string(text.substr(0, 200)));
        return seconds;
    };
    std::vector<double> wide_ours, wide_peer, distinct_ours, distinct_peer;
    int status = 0;
    try {
        // Each round times both sides on both shapes, so a slow spell of the machine can fall on
        // either side.
        for (int i = 0; i < rounds; ++i) {
            wide_ours.push_back(find_seconds("wide", 1));
            wide_peer.push_back(libbson_seconds(wide, sink));
            distinct_ours.push_back(find_seconds("distinct", 300));
            distinct_peer.push_back(libbson_seconds(distinct, sink));
            // Progress goes to stderr, which leaves the four medians alone on stdout.
            std::fprintf(stderr,
                         "round %d: 200,000 keys %.4f s (libbson %.4f s), 300 x 100 keys %.4f s (libbson %.4f s)\n",
                         i + 1, wide_ours.back(), wide_peer.back(), distinct_ours.back(), distinct_peer.back());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::fclose(sink);
    // Reached after a failed round too, so the session is closed either way.
    run(io, [&]() { return ctx->manager->close_all("bench"); });
    if (status != 0) return status;
    std::printf("%.4f %.4f %.4f %.4f\n", median_of(wide_ours), median_of(wide_peer), median_of(distinct_ours),
                median_of(distinct_peer));
    return 0;
}

}  // namespace

// mongo needs its round count to get past the check here, while route and socket check argc
// themselves and return 2 without the usage text.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "route") return route(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "socket") return socket_fetch(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "mongo") return mongo_finds(std::atoi(argv[2]));
    std::fprintf(stderr,
                 "usage: bench_db route|socket <host> <port> <user> <password> <database> <rounds> <sql|table>\n"
                 "       bench_db mongo <rounds>\n");
    return 2;
}
