// The history records of claws, written by real requests and read back by the routes.

#include <gtest/gtest.h>

#include "claw_app.hpp"

namespace kestrova::test {
namespace {

// Finds the first record of a request, or null. The pointer leads into records, so it is good only
// until that value is changed or reassigned.
const Json* record_with(const Json& records, const std::string& request_id) {
    for (const auto& record : records)
        if (record["requestId"] == request_id) return &record;
    return nullptr;
}

// Runs one good and one failing request, then reads them back from the claw's own history, from
// the listing across claws and singly by id, before and after the claw is stopped.
TEST(ClawHistoryRoutes, RequestsReadBackThroughTheListingsAndById) {
    ClawApp h;
    // The name has punctuation, quotes and a newline to exercise the folder name: letters are
    // lowercased and each run of other characters becomes one dash, giving
    // "ops-nightly-1-second-line".
    const std::string name = "Ops: nightly \"#1\"\nsecond line";
    std::string id = h.create(name);
    std::string twin = h.create(name);  // same name, same project: same history folder
    // The settings hold no project "gone", so this claw has no place to read history from; the
    // table at the end relies on that.
    std::string orphan = h.create("orphan", "", "gone");
    ASSERT_EQ(h.post("/api/claws/" + id + "/start").status, 200u);
    // Spaces at both ends and a newline inside show below what is trimmed and what is kept.
    auto ok = Json::parse(h.post("/api/claws/" + id + "/trigger", R"({"payload":"  hello\nworld  "})").body);
    auto failed = Json::parse(h.post("/api/claws/" + id + "/trigger", R"({"payload":"fail"})").body);
    ASSERT_EQ(ok["success"], true);
    ASSERT_EQ(failed["success"], false);
    std::string ok_id = ok["requestId"], failed_id = failed["requestId"];
    // The request's answer has been handed back; its record may still be on its way.
    ASSERT_TRUE(eventually([&] { return Json::parse(h.get("/api/claws/" + id + "/history").body).size() == 2; }));

    // A claw's own history runs from oldest to newest, while the listing across claws further down
    // runs from newest to oldest.
    auto entries = Json::parse(h.get("/api/claws/" + id + "/history").body);
    std::vector<std::string> keys;
    for (auto it = entries[0].begin(); it != entries[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"timestamp", "durationMs", "success", "source", "requestId", "filePath"}));
    EXPECT_LE(entries[0]["timestamp"].get<std::string>(), entries[1]["timestamp"].get<std::string>());
    EXPECT_TRUE(entries[0]["filePath"].get<std::string>().starts_with(".claw/history/ops-nightly-1-second-line/"));

    auto records = Json::parse(h.get("/api/claws/operations/history").body)["records"];
    // Two files seen through two claws, id and twin, make 4 records; orphan adds none.
    ASSERT_EQ(records.size(), 4u);  // each file once per claw of that name
    EXPECT_GE(records[0]["timestamp"].get<std::string>(), records[3]["timestamp"].get<std::string>());
    // The twin's record has the same requestId, as both come from one file. The id check below
    // therefore also expects the started claw's record to be listed first of the two.
    const Json* good = record_with(records, ok_id);
    ASSERT_TRUE(good);
    EXPECT_EQ((*good)["id"], id + ":" + ok_id);
    EXPECT_EQ((*good)["clawName"], name);
    EXPECT_EQ((*good)["projectName"], "Project one");
    EXPECT_EQ((*good)["source"], "api");
    // Only the ends are compared because other text stands before the payload and the echo. The
    // payload's leading spaces survive and its trailing ones are gone.
    EXPECT_TRUE((*good)["resultPreview"].get<std::string>().ends_with("echo:  hello\nworld"));
    EXPECT_TRUE((*good)["errorPreview"].is_null());
    EXPECT_TRUE((*good)["payloadPreview"].get<std::string>().ends_with(" \n\n  hello\nworld"));
    EXPECT_EQ((*good)["attachable"], true);
    const Json* bad = record_with(records, failed_id);
    ASSERT_TRUE(bad);
    EXPECT_TRUE((*bad)["resultPreview"].is_null());
    EXPECT_FALSE((*bad)["errorPreview"].get<std::string>().empty());
    // The twin shares the files but was never started, so it has nothing to attach to, unlike the
    // running claw's record above.
    for (const auto& record : records) {
        if (record["clawId"] == twin) {
            EXPECT_EQ(record["attachable"], false);
        }
    }

    // A record's address is the claw id, a colon and the request id, the same text the listing
    // gives as "id".
    auto one = h.get("/api/claws/operations/history/" + id + ":" + ok_id);
    ASSERT_EQ(one.status, 200u) << one.body;
    auto read = Json::parse(one.body);
    EXPECT_EQ(read["record"], *good);
    EXPECT_TRUE(read["payload"].get<std::string>().ends_with(" \n\n  hello\nworld"));
    EXPECT_TRUE(read["result"].get<std::string>().ends_with(" \n\necho:  hello\nworld"));
    EXPECT_TRUE(read["error"].is_null());
    // The raw text is rebuilt from its parts to pin the order of the four keys and to show that
    // there are no others.
    EXPECT_EQ(one.body, R"({"record":)" + good->dump() + R"(,"payload":)" + read["payload"].dump() + R"(,"result":)" +
                            read["result"].dump() + R"(,"error":null})");
    // A failed request mirrors a good one: the result is null and the error holds text.
    auto failure = Json::parse(h.get("/api/claws/operations/history/" + id + ":" + failed_id).body);
    EXPECT_TRUE(failure["result"].is_null());
    EXPECT_TRUE(failure["error"].is_string());

    // Stopped: nothing can be attached any more.
    ASSERT_EQ(h.post("/api/claws/" + id + "/stop").status, 200u);
    // This assignment replaces the value that good and bad point into, so neither may be used from
    // here on. Both requests are recent, so the one-hour range still holds all 4 records.
    records = Json::parse(h.get("/api/claws/operations/history?range=1h").body)["records"];
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) EXPECT_EQ(record["attachable"], false);

    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    const std::string expected = "; expected one of 1h, 24h, 7d, 30d";
    // Ranges are matched exactly: "7D" is refused although "7d" is valid, and an empty range is an
    // error, not the same as leaving it out. A record id without a colon is malformed and gives
    // 400; one with a colon that leads to nothing gives 404. A claw's own history is more lenient,
    // answering an empty list for an unknown claw or a missing project.
    const std::vector<Case> cases = {
        {"/api/claws/operations/history?range=2h", 400, "invalid range: \"2h\"" + expected},
        {"/api/claws/operations/history?range=7D", 400, "invalid range: \"7D\"" + expected},
        {"/api/claws/operations/history?range=", 400, "invalid range: \"\"" + expected},
        {"/api/claws/" + id + "/history?range=24H", 400, "invalid range: \"24H\"" + expected},
        {"/api/claws/operations/history?range=1h&range=7d", 400, "Failed to deserialize query string: "},
        {"/api/claws/operations/history/no-colon", 400, "Invalid history record id"},
        {"/api/claws/operations/history/" + id + ":", 404, "History record not found"},
        {"/api/claws/operations/history/" + id + ":" + ok_id + ":x", 404, "History record not found"},
        {"/api/claws/operations/history/nobody:" + ok_id, 404, "History record not found"},
        {"/api/claws/operations/history/" + orphan + ":" + ok_id, 404, "History record not found"},
        {"/api/claws/nobody/history", 200, "[]"},
        {"/api/claws/" + orphan + "/history", 200, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = h.get(c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.body.starts_with(c.body)) << answer.body;
    }
}

}  // namespace
}  // namespace kestrova::test
