/*
 * Checks the parsers that turn Redis CLIENT LIST and INFO replies into JSON. Results are compared
 * as dumped text, so key order counts as well as content.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/dashboard/client_list.hpp"

namespace kestrova::db::dashboard {
namespace {

using nlohmann::ordered_json;

// A token splits at its first "=", so "b=x=y" gives "x=y", and a token without one is dropped. A
// repeated key keeps its first position but takes the last value.
TEST(RedisClientList, TokensBecomeStringPairsInFirstSeenOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"id=3 addr=127.0.0.1:5000 name= age=12", R"({"id":"3","addr":"127.0.0.1:5000","name":"","age":"12"})"},
        {"  cmd=client|list\tflags=N  ", R"({"cmd":"client|list","flags":"N"})"},
        {"a=1 lone b=x=y a=2", R"({"a":"2","b":"x=y"})"},
        {"k=v\xC2\xA0j=w", R"({"k":"v","j":"w"})"},  // a no-break space separates too
        {"", "{}"},
        {"nothing here", "{}"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(parse_client_list_line(line).dump(), expected) << line;
}

TEST(RedisClientList, RepliesAreCutIntoLinesWithoutATrailingEmptyEntry) {
    EXPECT_EQ(parse_client_list("id=1\r\nid=2\r\n").dump(), R"([{"id":"1"},{"id":"2"}])");
    // A blank line between entries still yields an empty object; only the trailing one is left
    // out.
    EXPECT_EQ(parse_client_list("id=1\n\nid=2").dump(), R"([{"id":"1"},{},{"id":"2"}])");
    EXPECT_EQ(parse_client_list("").dump(), "[]");
}

TEST(RedisInfo, LinesSplitAtTheFirstColonAndHeadersAreSkipped) {
    const auto info = parse_info(
        "# Server\r\nredis_version:7.0.11\r\nexecutable:/usr/bin/redis-server\r\n\r\n"
        "db0:keys=1,expires=0\r\nredis_version:later");
    // The repeated redis_version keeps its first place with the later value.
    EXPECT_EQ(info.dump(),
              R"({"redis_version":"later","executable":"/usr/bin/redis-server","db0":"keys=1,expires=0"})");
    EXPECT_EQ(parse_info("").dump(), "{}");
}

}  // namespace
}  // namespace kestrova::db::dashboard
