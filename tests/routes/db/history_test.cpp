/*
 * Checks the query history, first through the functions that format, append, read, trim and clear
 * a file, then through the HTTP routes that list and delete it. A record is one JSON line at the
 * end of the connection's file, so file order is age order and the routes list it backwards.
 * Appending also trims, but only when the file exceeds both a byte size and a line count, which is
 * why the helpers build padded lines with numbered tags. The route tests write into the
 * application's own history folder and read back over HTTP.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/db/history.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::db::query {
namespace {

using Json = nlohmann::ordered_json;

// The mask drops the file type bits that stat returns along with the permissions. If stat fails,
// the zeroed struct yields mode 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Turns a failed read into a test failure and an empty list, so callers can go on. The message is
// evaluated only on failure, when error() may be called.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    auto lines = read_history_blocking(path);
    EXPECT_TRUE(lines) << lines.error().display();
    return lines.value_or(std::vector<std::string>{});
}

// A record line padded to a little over 500 bytes, so 10,000 of them pass the size limit.
std::string padded_line(const std::string& tag) {
    // The fixed part is 520 bytes with the newline, so the tag "old0" gives 524 and 10,000 such
    // lines exceed 5.2 million bytes.
    return Json{{"sql", tag}, {"pad", std::string(500, 'x')}}.dump() + "\n";
}

// The number in each tag is the line's original position, which later shows exactly which lines a
// trim removed.
std::string padded_lines(std::size_t count, const std::string& prefix) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += padded_line(prefix + std::to_string(i));
    return text;
}

// Parsing throws on a torn or interleaved line, so this also checks that the record is whole.
std::string sql_of(const std::string& line) { return Json::parse(line).at("sql").get<std::string>(); }

TEST(HistoryFile, LineHasTheSixKeysInOrder) {
    HistoryEntry ok;
    ok.ts = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'566'600));
    ok.sql = "SELECT 1";
    ok.params = Json::array({1, "two", nullptr});
    ok.rowCount = 3;
    ok.durationMs = 12;
    // The text is compared rather than parsed JSON, which pins the key order and the final newline
    // that separates records. A whole second prints no fraction, and an unset error is written as
    // null.
    EXPECT_EQ(history_line(ok),
              R"({"ts":"2024-05-01T12:30:00+00:00","sql":"SELECT 1","params":[1,"two",null],"rowCount":3,)"
              R"("durationMs":12,"error":null})"
              "\n");

    HistoryEntry failed;
    // 250 ms plus 1 µs must print as .250001, so the fraction keeps microseconds. Fields left
    // unset here appear as an empty array and zeros.
    failed.ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'714'566'600'250)) +
                std::chrono::microseconds(1);
    failed.sql = "bad";
    failed.error = "driver error: boom";
    EXPECT_EQ(history_line(failed),
              R"({"ts":"2024-05-01T12:30:00.250001+00:00","sql":"bad","params":[],"rowCount":0,"durationMs":0,)"
              R"("error":"driver error: boom"})"
              "\n");
}

TEST(HistoryFile, PathKeepsOnlyLettersDigitsDashAndUnderscore) {
    const std::filesystem::path folder = "/h";
    // Dropping characters makes different ids meet: "a/b" and "ab" use the same file.
    EXPECT_EQ(history_path(folder, "a/b"), history_path(folder, "ab"));
    // With dots and slashes gone, an id cannot lead out of the folder.
    EXPECT_EQ(history_path(folder, "../../etc/passwd"), "/h/etcpasswd.ndjson");
    EXPECT_EQ(history_path(folder, "c-1_x.y z"), "/h/c-1_xyz.ndjson");
    // Letters and digits are not limited to ASCII: é and an Arabic-Indic digit stay.
    EXPECT_EQ(history_path(folder, "\u00e9t\u00e9\u0663"), "/h/\u00e9t\u00e9\u0663.ndjson");
    EXPECT_EQ(history_path(folder, ""), "/h/.ndjson");
}

TEST(HistoryFile, FirstAppendCreatesPrivateFolderAndFile) {
    test::TempDir dir;
    const auto path = history_path(dir.path() / "db-history", "c1");
    ASSERT_TRUE(append_history_blocking(path, "{\"sql\":\"a\"}\n"));
    ASSERT_TRUE(append_history_blocking(path, "{\"sql\":\"b\"}\n"));
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{R"({"sql":"a"})", R"({"sql":"b"})"}));

    ASSERT_TRUE(clear_history_blocking(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(clear_history_blocking(path));  // already gone
    // A missing file reads as an empty history, not as an error.
    EXPECT_TRUE(lines_of(path).empty());
}

TEST(HistoryFile, TrimsOnlyPastBothLimits) {
    test::TempDir dir;
    const auto path = dir.path() / "c.ndjson";

    // Small files keep every line, however many.
    std::string many;
    // 12,000 lines of 3 bytes are 36,000 bytes: far past the line limit, far below the size limit.
    for (int i = 0; i < 12'000; ++i) many += "{}\n";
    test::write_file(path, many);
    ASSERT_TRUE(append_history_blocking(path, "{}\n"));
    EXPECT_EQ(lines_of(path).size(), 12'001u);

    // Past the size: 10,000 lines stay, the 10,001st drops the oldest 1,000.
    test::write_file(path, padded_lines(9'999, "old"));
    ASSERT_TRUE(append_history_blocking(path, padded_line("new0")));
    // Confirms that the size limit is already passed, so the line count alone is what prevents a
    // trim here.
    ASSERT_GT(std::filesystem::file_size(path), history_trim_bytes);
    EXPECT_EQ(lines_of(path).size(), 10'000u);
    ASSERT_TRUE(append_history_blocking(path, padded_line("new1")));
    const auto lines = lines_of(path);
    // 10,001 lines less the oldest 1,000 leave 9,001; old0 to old999 are gone and old1000 comes
    // first.
    ASSERT_EQ(lines.size(), 9'001u);
    EXPECT_EQ(sql_of(lines.front()), "old1000");
    EXPECT_EQ(sql_of(lines[lines.size() - 2]), "new0");
    EXPECT_EQ(sql_of(lines.back()), "new1");
    // A trim must keep the file private and newline-terminated, or the next append would join the
    // last record.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(test::read_file(path).back(), '\n');

    // Large records: past the size with few lines nothing is dropped.
    test::write_file(path, Json{{"sql", std::string(5'000'001, 'y')}}.dump() + "\n");
    ASSERT_TRUE(append_history_blocking(path, "{}\n"));
    EXPECT_EQ(lines_of(path).size(), 2u);
}

TEST(HistoryFile, FileThatIsNotTextIsNeverTrimmedButStillAppended) {
    test::TempDir dir;
    const auto path = dir.path() / "c.ndjson";
    // 10,001 lines past the size limit make a trim due, but the byte 0xff keeps the content from
    // being read as text.
    test::write_file(path, padded_lines(10'000, "old") + "\xff\n");
    auto appended = append_history_blocking(path, "{\"sql\":\"last\"}\n");
    // The append reports an error although its line is already in the file, so a caller that
    // retries on this error would store the record twice.
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, kestrova::db::DbError::Kind::io);
    const std::string text = test::read_file(path);
    EXPECT_TRUE(text.ends_with("\xff\n{\"sql\":\"last\"}\n"));
    auto read = read_history_blocking(path);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().display().starts_with("io error: ")) << read.error().display();
}

TEST(HistoryFile, ConcurrentAppendsDuringATrimLoseNothing) {
    test::TempDir dir;
    const auto path = dir.path() / "c.ndjson";
    // The file starts at the line limit, so the first append, from whichever thread, triggers the
    // trim while the others are writing.
    test::write_file(path, padded_lines(10'000, "old"));
    constexpr int threads = 8, per_thread = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&path, t] {
            for (int i = 0; i < per_thread; ++i)
                ASSERT_TRUE(
                    append_history_blocking(path, padded_line("t" + std::to_string(t) + "-" + std::to_string(i))));
        });
    }
    for (auto& w : writers) w.join();

    // The first append trimmed 1,000 old lines; every appended line is there once, whole.
    const auto lines = lines_of(path);
    // 10,000 - 1,000 + 8 * 50 = 9,400, which stays below the line limit, so no second trim
    // follows.
    EXPECT_EQ(lines.size(), 10'000u - 1'000u + threads * per_thread);
    std::set<std::string> appended;
    for (const auto& line : lines) {
        const std::string sql = sql_of(line);
        if (sql.starts_with("t")) {
            // insert reports false for a tag seen before, which exposes a record written twice.
            EXPECT_TRUE(appended.insert(sql).second) << sql;
        }
    }
    EXPECT_EQ(appended.size(), static_cast<std::size_t>(threads * per_thread));
}

// The routes, over the application's own configuration folder.
class HistoryRoutes : public testing::Test {
protected:
    // Uses the same path function and folder as the routes, so records planted here are the ones
    // they serve.
    std::filesystem::path file(const std::string& id) { return history_path(app.config_dir() / "db-history", id); }
    void add(const std::string& id, const std::string& sql) {
        HistoryEntry entry;
        entry.ts = std::chrono::system_clock::now();
        entry.sql = sql;
        ASSERT_TRUE(append_history_blocking(file(id), history_line(entry)));
    }
    // Returns the sql texts in answer order. A status other than 200 also gives an empty list, so
    // the status check is what tells a failure from an empty history.
    std::vector<std::string> listed(const std::string& target, unsigned status = 200) {
        auto res = app.client().get(target);
        EXPECT_EQ(res.status, status) << res.body;
        std::vector<std::string> out;
        if (res.status != 200) return out;
        const Json answer = Json::parse(res.body);
        for (const auto& entry : answer.at("entries")) out.push_back(entry.at("sql").get<std::string>());
        return out;
    }

    test::TestApp app;
};

TEST_F(HistoryRoutes, ListsNewestFirstWithLimitAndFilter) {
    EXPECT_EQ(history_folder(), app.config_dir() / "db-history");
    add("c1", "select 1");
    add("c1", "UPDATE t SET a = 1");
    // A line that is not JSON sits between valid records; the listing must skip it and still
    // return those on both sides.
    test::write_file(file("c1"), test::read_file(file("c1")) + "not json\n");
    add("c1", "SeLeCt 2");
    add("other", "select other");

    const std::string base = "/api/db/connections/c1/history";
    EXPECT_EQ(listed(base), (std::vector<std::string>{"SeLeCt 2", "UPDATE t SET a = 1", "select 1"}));
    // The filter ignores case: SELECT finds "SeLeCt 2" and "select 1" but not the UPDATE.
    EXPECT_EQ(listed(base + "?q=SELECT"), (std::vector<std::string>{"SeLeCt 2", "select 1"}));
    EXPECT_EQ(listed(base + "?q="), (std::vector<std::string>{"SeLeCt 2", "UPDATE t SET a = 1", "select 1"}));
    EXPECT_EQ(listed(base + "?limit=2"), (std::vector<std::string>{"SeLeCt 2", "UPDATE t SET a = 1"}));
    // Zero is taken literally and does not fall back to the default limit.
    EXPECT_TRUE(listed(base + "?limit=0").empty());
    EXPECT_TRUE(listed("/api/db/connections/nobody/history").empty());

    auto refused = app.client().get(base + "?limit=-1");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_NE(refused.body.find("Failed to deserialize query string"), std::string::npos) << refused.body;
    EXPECT_EQ(app.client().get(base + "?limit=1&limit=2").status, 400u);

    auto res = app.client().send({"DELETE", base, {}, std::nullopt});
    EXPECT_EQ(res.status, 204u);
    EXPECT_FALSE(std::filesystem::exists(file("c1")));
    EXPECT_TRUE(listed(base).empty());
    // Deleting a history that is already gone succeeds too, so the call can be repeated.
    EXPECT_EQ(app.client().send({"DELETE", base, {}, std::nullopt}).status, 204u);
    EXPECT_EQ(listed("/api/db/connections/other/history"), (std::vector<std::string>{"select other"}));
}

TEST_F(HistoryRoutes, DefaultLimitIsTwoHundredAndTheCapTenThousand) {
    std::string text;
    for (int i = 0; i < 10'050; ++i) text += Json{{"sql", std::to_string(i)}}.dump() + "\n";
    // No append has run to create the folder, so the test must do it before writing the file
    // itself.
    std::filesystem::create_directories(file("c").parent_path());
    test::write_file(file("c"), text);
    const auto first = listed("/api/db/connections/c/history");
    ASSERT_EQ(first.size(), 200u);
    // Records are numbered 0 to 10,049, so the newest is 10049. A limit above the cap is lowered
    // to it, not refused.
    EXPECT_EQ(first.front(), "10049");
    EXPECT_EQ(listed("/api/db/connections/c/history?limit=50000").size(), 10'000u);
}

TEST_F(HistoryRoutes, UnreadableFileAnswersAnIoError) {
    std::filesystem::create_directories(file("c").parent_path());
    // Unlike a line that is not JSON, one invalid byte fails the whole listing.
    test::write_file(file("c"), "{\"sql\":\"\xff\"}\n");
    auto res = app.client().get("/api/db/connections/c/history");
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(Json::parse(res.body).at("error").get<std::string>().rfind("io error: ", 0), 0u) << res.body;
}

}  // namespace
}  // namespace kestrova::routes::db::query
