#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run_captured.hpp"
#include "support/pattern.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

std::filesystem::path api_doc() { return source_dir() / "docs" / "api.md"; }

std::filesystem::path route_table_tool() { return server_binary().parent_path() / "kestrova_route_table"; }

struct DocRow {
    std::string method, path, access;
};

// The rows of the document's route table: "| GET | `/path` | public | ... |".
std::vector<DocRow> doc_rows(const std::string& doc) {
    std::vector<DocRow> rows;
    std::istringstream in(doc);
    for (std::string line; std::getline(in, line);)
        if (auto m = match_groups(line, R"(^\| ([A-Z]+|any) \| `([^`]+)` \| (public|protected) \|.*\|$)"))
            rows.push_back({(*m)[1], (*m)[2], (*m)[3]});
    return rows;
}

// A concrete path for a pattern: every parameter gets a value no literal route uses.
std::string sample_path(const std::string& pattern) { return replace_all(pattern, R"(\{\*?[a-z_]+\})", "p1"); }

TEST(ApiDoc, CheckedInDocumentIsWhatTheToolWritesFromTheRouteTable) {
    platform::ProcessSpec spec;
    spec.program = route_table_tool().string();
    auto run = platform::run_captured_blocking(std::move(spec), std::chrono::minutes(2), 1 << 20);
    ASSERT_TRUE(run.has_value()) << "cannot run " << route_table_tool() << ": " << run.error().message();
    ASSERT_TRUE(run->status.success()) << run->stderr_text;
    EXPECT_TRUE(run->stdout_text == read_file(api_doc()))
        << "docs/api.md differs from the route table or the record declarations. Write it again with:\n  "
        << route_table_tool().string() << ' ' << api_doc().string();
}

// Each documented route reaches a route of the running application (not the
// web client's fallback), behind the access check exactly when the document
// says so. A method no route has shows it without running any handler: an
// open route answers 405, a guarded one refuses an outside peer first.
TEST(ApiDoc, EveryDocumentedRouteExistsWithItsAccessGroup) {
    TestApp app({.listen_host = "0.0.0.0"});

    auto rows = doc_rows(read_file(api_doc()));
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        auto req = http::Request::make("TRACE", sample_path(row.path));
        req.peer = http::Peer{"192.0.2.7", 40000, false};
        req.headers.set("host", "192.0.2.1:3100");
        auto res = run_handler(app.handler(), req);
        EXPECT_EQ(res.status, row.access == "protected" ? 401u : 405u) << row.method << ' ' << row.path;
    }
}

}  // namespace
}  // namespace kestrova::test
