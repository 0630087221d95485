#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "http/router.hpp"
#include "routes/projects/project_records.hpp"
#include "routes/search/search.hpp"
#include "search/rg_program.hpp"
#include "support/eventually.hpp"
#include "support/sse.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string numbered_lines(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text + " " + std::to_string(i) + "\n";
    return out;
}

struct StreamEvent {
    std::string name;
    ordered_json data;
};

// The named events of a server-sent stream, their data read as JSON.
std::vector<StreamEvent> parse_events(const std::string& body) {
    std::vector<StreamEvent> events;
    for (const auto& message : sse_messages(body)) {
        // Messages without an event name are left out, so the counts in the tests cover named
        // events only.
        if (message.event.empty()) continue;
        // Parsing an empty string would throw, so an event without data gets a null value instead.
        events.push_back({message.event, message.data.empty() ? ordered_json() : ordered_json::parse(message.data)});
    }
    return events;
}

class SearchRoutes : public ::testing::Test {
protected:
    // Runs after the members are built: the app already knows the project's path when the files
    // are written, and the searches come later still.
    void SetUp() override {
        write_file(root_ / "src/lib/a.ts", "let needle = 1;\n-foo is here\n");
        write_file(root_ / "src/b.tsx", "needle in tsx\n");
        write_file(root_ / "node_modules/pkg/index.js", "needle hidden\n");
        // 25 lines need three pages of 10, and the 250 below go past the 100 matches at which a
        // stream stops.
        write_file(root_ / "many/one.txt", numbered_lines("many", 25));
        write_file(root_ / "lots/big.txt", numbered_lines("lots", 250));
        write_file(root_ / "readme.md", "needle\n");
        // A real folder next to the project, so that refusing it can only be about being outside,
        // not about being missing.
        fs::create_directories(work_ / "beside");
    }

    HttpResponse paged(const std::string& project, const ordered_json& body) {
        return app_.client().send(json_request("POST", "/api/projects/" + project + "/search-in-path", body.dump()));
    }
    // The whole event stream of one search, read until its last event.
    std::pair<HttpResponse, std::vector<StreamEvent>> streamed(const std::string& query) {
        // The query goes into the target as it is, so callers must percent-encode it themselves.
        // The callback returns true for every chunk, which keeps the client reading until the
        // server ends the stream.
        auto client = app_.client();
        auto res = client.stream(HttpRequest{"GET", "/api/projects/p/search-in-path/stream?" + query, {}, std::nullopt},
                                 [](const std::string&) { return true; });
        auto events = parse_events(res.body);
        return {res, events};
    }

    // The order of these members matters: root_ is made from work_, and the document for app_
    // reads root_, so each must be declared after the one it uses.
    TempDir work_;
    fs::path root_ = work_ / "proj";
    TestApp app_{{.document = [this] {
        auto doc = settings::default_settings();
        doc.projects = {project_record("p", root_.string())};
        return doc;
    }()}};
};

TEST_F(SearchRoutes, PagesOfMatches) {
    // "MANY" finds lower-case lines because letter case is ignored unless caseSensitive is set.
    auto first = paged("p", {{"q", "MANY"}, {"limit", 10}});
    ASSERT_EQ(first.status, 200u) << first.body;
    auto page = json_of(first);
    EXPECT_EQ(page["matches"].size(), 10u);
    EXPECT_EQ(page["hasMore"], true);
    EXPECT_EQ(page["matches"][0].dump(), R"({"path":"many/one.txt","line":1,"text":"many 0"})");

    // Skipping 20 of the 25 lines leaves 5, fewer than the limit, so there is nothing more to
    // fetch.
    auto last = json_of(paged("p", {{"q", "many"}, {"offset", 20}, {"limit", 10}, {"caseSensitive", true}}));
    EXPECT_EQ(last["matches"].size(), 5u);
    EXPECT_EQ(last["hasMore"], false);

    // The path keeps out readme.md and the mask keeps out b.tsx, which also contain the word. The
    // slash at the end of "src/" must not show up doubled in the result.
    auto in_src = json_of(paged("p", {{"q", "needle"}, {"path", "src/"}, {"fileMask", "*.ts"}}));
    EXPECT_EQ(in_src.dump(),
              R"({"matches":[{"path":"src/lib/a.ts","line":1,"text":"let needle = 1;"}],"hasMore":false})");

    // A query that starts with a dash has to be taken as text to find, not as an option of the
    // search program.
    auto dash = json_of(paged("p", {{"q", "-foo"}}));
    ASSERT_EQ(dash["matches"].size(), 1u);
    EXPECT_EQ(dash["matches"][0]["path"], "src/lib/a.ts");
}

TEST_F(SearchRoutes, PagedRefusals) {
    // An empty query is answered with an empty page before the project is looked up, so even an
    // unknown id gives no 404.
    EXPECT_EQ(paged("unknown", {{"q", ""}}).body, R"({"matches":[],"hasMore":false})");
    struct Case {
        std::string project;
        ordered_json body;
        unsigned status;
        std::string error;
    };
    // The outside folder is tried both by a relative and by an absolute path, since each could get
    // past a check made for the other.
    std::vector<Case> cases = {
        {"unknown", {{"q", "x"}}, 404, "Project not found"},
        {"p", {{"q", "x"}, {"path", "../beside"}}, 400, "Path is outside project directory"},
        {"p", {{"q", "x"}, {"path", (work_ / "beside").string()}}, 400, "Path is outside project directory"},
        {"p", {{"q", "x"}, {"path", "nowhere"}}, 400, "Directory does not exist"},
        {"p", {{"q", "x"}, {"path", "readme.md"}}, 400, "Path is not a directory"},
    };
    for (const auto& c : cases) {
        auto res = paged(c.project, c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(json_of(res)["error"], c.error) << c.body;
    }
    // An unclosed group is an error only the search program finds, hence 500 and not a 4xx. Just
    // the prefix is compared, as the rest is the program's own text.
    auto bad_regex = paged("p", {{"q", "("}, {"regex", true}});
    EXPECT_EQ(bad_regex.status, 500u);
    EXPECT_THAT(json_of(bad_regex)["error"].get<std::string>(), StartsWith("rg error: "));
    EXPECT_EQ(paged("p", {{"q", "x"}, {"limit", -1}}).status, 422u);
}

TEST_F(SearchRoutes, TheStreamSendsMatchesThenDone) {
    auto [res, events] = streamed("q=lots");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type"), "text/event-stream");
    // 250 lines match but the stream stops after 100, and the closing "done" makes 101 events.
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events[0].name, "match");
    EXPECT_EQ(events[0].data.dump(), R"({"path":"lots/big.txt","line":1,"text":"lots 0"})");
    EXPECT_EQ(events[100].name, "done");
    EXPECT_EQ(events[100].data.dump(), R"({"matchCount":100,"capped":true})");
    // parse_events hides how the events are framed, so the raw bytes are checked once here.
    EXPECT_NE(res.body.find("event: match\ndata: {\"path\":\"lots/big.txt\",\"line\":1,\"text\":\"lots 0\"}\n\n"),
              std::string::npos);

    auto [src, in_src] = streamed("q=NEEDLE&path=src&caseSensitive=false&regex=false&wholeWord=true&fileMask=*.tsx");
    ASSERT_EQ(in_src.size(), 2u);
    EXPECT_EQ(in_src[0].data["path"], "src/b.tsx");
    EXPECT_EQ(in_src[1].data.dump(), R"({"matchCount":1,"capped":false})");

    // An empty query is no error here either: the stream opens and holds nothing but "done".
    auto [empty, none] = streamed("q=");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].name, "done");
    EXPECT_EQ(none[0].data.dump(), R"({"matchCount":0,"capped":false})");
}

TEST_F(SearchRoutes, StreamRefusalsComeBeforeTheStream) {
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // Faults in the query string are answered in plain text, those of the project or path as JSON.
    // In the last case "..%2Fbeside" must be decoded before it is checked, or it would pass for an
    // odd folder name.
    std::vector<Case> cases = {
        {"/api/projects/p/search-in-path/stream", 400, "Failed to deserialize query string: missing field `q`"},
        {"/api/projects/p/search-in-path/stream?q=a&regex=yes", 400,
         "Failed to deserialize query string: provided string was not `true` or `false`"},
        {"/api/projects/p/search-in-path/stream?q=a&q=b", 400,
         "Failed to deserialize query string: duplicate field `q`"},
        {"/api/projects/nope/search-in-path/stream?q=a", 404, R"({"error":"Project not found"})"},
        {"/api/projects/p/search-in-path/stream?q=a&path=..%2Fbeside", 400,
         R"({"error":"Path is outside project directory"})"},
    };
    auto client = app_.client();
    for (const auto& c : cases) {
        auto res = client.get(c.target);
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

// Signal 0 delivers nothing and only asks whether the process exists. Other errors such as EPERM
// mean that it does, so only ESRCH counts. A process that ended but was not yet waited for still
// exists, so the server must reap its child too.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(SearchRoutes, AClientThatLeavesEndsTheSearchProgram) {
    // A stand-in for rg that finds one match and then never finishes.
    fs::path fake = work_ / "slow-rg";
    // The pid is written to a second name and then moved, so the file is never seen half written,
    // and this happens before the match is printed. exec lets sleep take over the shell's pid, so
    // the recorded pid stays the one to watch.
    write_file(fake,
               "#!/bin/sh\n"
               "if [ \"$1\" = --version ]; then echo fake; exit 0; fi\n"
               "echo $$ > \"$0.pid.tmp\" && mv \"$0.pid.tmp\" \"$0.pid\"\n"
               "printf '%s\\n' '{\"type\":\"match\",\"data\":{\"path\":{\"text\":\"f.txt\"},"
               "\"lines\":{\"text\":\"hello\\n\"},\"line_number\":1}}'\n"
               "exec sleep 600\n");
    ::chmod(fake.c_str(), 0755);
    // Declared before the server because the context keeps a pointer to it; locals are destroyed
    // in reverse order, so the server goes first.
    search::RgProgram rg(fake.string());
    auto ctx = std::make_shared<const routes::search::SearchContext>(
        routes::search::SearchContext{app_.state().settings, &rg});
    http::Router router;
    router.route("/api/projects/{id}/search-in-path/stream").get([ctx](http::Request& req) {
        return routes::search::search_in_path_stream(*ctx, req);
    });
    TestServer server(std::move(router).handler());

    HttpClient client(server.port());
    // Returning false at the chunk with the first match makes the client stop reading while the
    // program is still running.
    auto res = client.stream(HttpRequest{"GET", "/api/projects/p/search-in-path/stream?q=hello", {}, std::nullopt},
                             [](const std::string& chunk) { return chunk.find("event: match") == std::string::npos; });
    ASSERT_EQ(res.status, 200u);
    ASSERT_NE(res.body.find("\"text\":\"hello\""), std::string::npos);
    // The file must exist by now, since the script writes it before the match this client has just
    // received.
    pid_t pid = std::stoi(read_file(work_ / "slow-rg.pid"));

    // The process ends some time after the client has left, so the check is repeated instead of
    // made once.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the search program still runs after its client left";
}

}  // namespace
}  // namespace kestrova::test
