/*
 * Checks how the sort, filter and paging parts of a browse request are read, without a server or a
 * database. The readers work in two stages: read_data_query decodes the query string into raw
 * texts and numbers, then parse_sort and parse_data_query turn those texts into items. Bad sort
 * keys are dropped silently, while a bad filter refuses the whole list with the first error. A
 * query string that cannot be read is refused with status 400.
 */
#include <gtest/gtest.h>

#include "routes/db/browse_routes.hpp"
#include "routes/db/ws/sort_filter.hpp"

namespace kestrova::routes::db {
namespace {

using kestrova::db::browse::FilterItem;
using kestrova::db::browse::FilterOp;
using kestrova::db::browse::SortDirection;
using kestrova::db::browse::SortItem;

constexpr auto Asc = SortDirection::Asc;
constexpr auto Desc = SortDirection::Desc;

// The items, or the refusal's text.
std::expected<std::vector<FilterItem>, std::string> filter_outcome(
    std::expected<std::vector<FilterItem>, ws::FilterError> read) {
    // Reducing the error to its message lets a table hold plain strings and compare whole outcomes
    // with ==.
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
}

// The text is split at commas and each piece trimmed at its ends only. Just "desc", in any letter
// case, sorts downwards; other text after the first colon counts as ascending. So "name: desc" is
// ascending, because the space belongs to the direction, and "name :desc" is dropped, because it
// belongs to the column. Repeated columns are kept.
TEST(BrowseReaders, SortTextsKeepValidKeysInOrderAndDropTheRest) {
    const std::vector<std::pair<std::string, std::vector<SortItem>>> cases = {
        {"name:desc, id:ASC ,age", {{"name", Desc}, {"id", Asc}, {"age", Asc}}},
        {"name:DESC", {{"name", Desc}}},
        {"name:Desc", {{"name", Desc}}},
        {"name:descending", {{"name", Asc}}},
        {"name:", {{"name", Asc}}},
        {"name:desc:x", {{"name", Asc}}},
        {"name: desc", {{"name", Asc}}},
        {"name :desc", {}},
        {":desc", {}},
        {"my col:desc", {}},
        {"a-b:desc", {}},
        {"na\xc3\xafve", {}},
        {"a,,b:desc,", {{"a", Asc}, {"b", Desc}}},
        {"t.col:desc", {{"t.col", Desc}}},
        {"a,a:desc", {{"a", Asc}, {"a", Desc}}},
        {"\xe2\x80\x83x\t", {{"x", Asc}}},  // an em space is white space too
        {"", {}},
        {" , ,", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ws::parse_sort(text), expected) << text;
    EXPECT_TRUE(ws::parse_sort(std::nullopt).empty());
}

// An item is trimmed, then cut at its first two colons, so "at:eq:12:30:15" keeps "12:30:15" as
// its value and "a:not_like: x " keeps the leading space. Blank items are skipped. Operator names
// are case-sensitive. "bad col" reports the missing operator, not the unsafe column.
TEST(BrowseReaders, FilterItemsReadColumnOperatorAndValueOrTheFirstError) {
    using Items = std::vector<FilterItem>;
    const std::vector<std::pair<std::vector<std::string>, std::expected<Items, std::string>>> cases = {
        {{"  price:gte:10 "}, Items{{"price", FilterOp::Gte, "10"}}},
        {{"at:eq:12:30:15"}, Items{{"at", FilterOp::Eq, "12:30:15"}}},
        {{"flag:isnull"}, Items{{"flag", FilterOp::IsNull, ""}}},
        {{"flag:isnull:"}, Items{{"flag", FilterOp::IsNull, ""}}},
        {{"a:not_like: x "}, Items{{"a", FilterOp::NotLike, " x"}}},
        {{"a:is_not_null", "b:starts_with:q", "c:ends_with:z", "d:not_between:1|2", "e:not_in:1"},
         Items{{"a", FilterOp::IsNotNull, ""},
               {"b", FilterOp::StartsWith, "q"},
               {"c", FilterOp::EndsWith, "z"},
               {"d", FilterOp::NotBetween, "1|2"},
               {"e", FilterOp::NotIn, "1"}}},
        {{" ", "id:eq:1"}, Items{{"id", FilterOp::Eq, "1"}}},
        {{}, Items{}},
        {{"name:"}, std::unexpected(std::string("unknown op: "))},
        {{"name"}, std::unexpected(std::string("missing op"))},
        {{"my col:eq:1"}, std::unexpected(std::string("unsafe column identifier: my col"))},
        {{":eq:1"}, std::unexpected(std::string("unsafe column identifier: "))},
        {{"a\"b:eq:1"}, std::unexpected(std::string("unsafe column identifier: a\"b"))},
        {{"name:EQ:1"}, std::unexpected(std::string("unknown op: EQ"))},
        {{"id:eq:1", "x:foo:2"}, std::unexpected(std::string("unknown op: foo"))},
        {{"bad col"}, std::unexpected(std::string("missing op"))},
    };
    for (const auto& [texts, expected] : cases) {
        // back() on an empty vector is undefined, and one case has no texts.
        const std::string label = texts.empty() ? "(none)" : texts.back();
        EXPECT_EQ(filter_outcome(ws::parse_filter_items(texts)), expected) << label;
    }
}

// With exactly one colon the text stays whole: "a:b,c" is column "a" with the unknown operator
// "b,c". Otherwise commas separate items, so a value cannot contain one: "note:eq:x,y" becomes
// "note:eq:x" and "y", and the second has no operator.
TEST(BrowseReaders, TheDataQueryFilterSplitsAtCommasUnlessItHoldsOneColon) {
    using Items = std::vector<FilterItem>;
    const std::vector<std::pair<std::string, std::expected<Items, std::string>>> cases = {
        {"a:eq:1,b:eq:2", Items{{"a", FilterOp::Eq, "1"}, {"b", FilterOp::Eq, "2"}}},
        {"age:gte:18,name:startswith:A", Items{{"age", FilterOp::Gte, "18"}, {"name", FilterOp::StartsWith, "A"}}},
        {"a,b", std::unexpected(std::string("missing op"))},
        {"a:b,c", std::unexpected(std::string("unknown op: b,c"))},
        {"note:eq:x,y", std::unexpected(std::string("missing op"))},
        {"time:eq:12:30", Items{{"time", FilterOp::Eq, "12:30"}}},
        {" age : gte : 18", std::unexpected(std::string("unsafe column identifier: age "))},
        {"", Items{}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(filter_outcome(parse_data_query({text})), expected) << text;
    EXPECT_EQ(parse_data_query({}), Items{});
}

TEST(BrowseReaders, DataQueryNumbersAndRepeatedKeys) {
    auto read = [](std::string_view query) { return read_data_query(query); };
    // In a query string "+" means a space and %2B a plus sign. The limit thus reads as "+20",
    // which is accepted, and the filter value becomes "1 2". The unknown key "page" is ignored.
    auto plain = read("sort=name%3Adesc&filter=a%3Aeq%3A1+2&limit=%2B20&offset=7&page=2");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->sort, "name:desc");
    EXPECT_EQ(plain->filter, std::vector<std::string>{"a:eq:1 2"});
    EXPECT_EQ(plain->limit, 20u);
    EXPECT_EQ(plain->offset, 7u);
    auto none = read("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->limit);
    EXPECT_TRUE(none->filter.empty());
    // This is the largest 64-bit unsigned value; the list below holds the next one, which must be
    // refused instead of wrapping to 0.
    EXPECT_EQ(read("limit=18446744073709551615")->limit, 18446744073709551615u);

    // "limit=+20" fails because it decodes to a leading space, and "%2B%2B1" because only one plus
    // sign is allowed. A repeated key is refused even when both values are equal.
    for (std::string_view bad :
         {"limit=-1", "limit=abc", "limit=", "limit=18446744073709551616", "limit=+20", "offset=1.5", "limit=%2B%2B1",
          "filter=a&filter=b", "sort=a&sort=b", "limit=1&limit=1"}) {
        auto refused = read(bad);
        // The test must stop here if the query was accepted, since error() may not be read from an
        // expected that holds a value.
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().status, 400u) << bad;
        EXPECT_TRUE(refused.error().body_text().starts_with("Failed to deserialize query string")) << bad;
    }
}

}  // namespace
}  // namespace kestrova::routes::db
