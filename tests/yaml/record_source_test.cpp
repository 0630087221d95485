// Records read from YAML documents by their declaration.

#include <gtest/gtest.h>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"
#include "yaml/record_reader.hpp"

namespace {

// Each shape the reader must fill appears here once. Most cases set a single key, so a member left
// out of the document must not be an error.
struct Sample {
    std::string text;
    std::optional<std::string> maybe;
    std::uint64_t count = 0;
    bool flag = false;
    std::optional<kestrova::record::OrderedMap<std::string>> tags;
    std::vector<std::string> items;
};

}  // namespace

namespace kestrova::record {
template <>
struct Schema<Sample> {
    // The refusal of a document that is not a map quotes this name: `plain` gives "expected struct
    // Sample".
    static constexpr std::string_view type_name = "Sample";
    static constexpr auto fields = record::fields(field("text", &Sample::text), field("maybe", &Sample::maybe),
                                                  field("count", &Sample::count), field("flag", &Sample::flag),
                                                  field("tags", &Sample::tags), field("items", &Sample::items));
};
}  // namespace kestrova::record

namespace {

using namespace kestrova;

// The record, or the reader's message.
std::expected<Sample, std::string> read(std::string_view text) {
    auto doc = yaml::parse_document(text);
    // The two stages report through different error types. Both are reduced to their text, so a
    // case can compare either with a plain string.
    if (!doc) return std::unexpected(doc.error().message);
    auto r = yaml::read_record<Sample>(*doc);
    if (!r) return std::unexpected(r.error().text);
    return std::move(*r);
}

TEST(YamlRecordSource, ScalarsTakeTheTypeTheRecordAsksFor) {
    EXPECT_EQ(read("text: 42\n")->text, "42");
    EXPECT_EQ(read("text: ~\n")->text, "~");
    EXPECT_EQ(read("text: true\n")->text, "true");
    EXPECT_EQ(read("text:\n")->text, "");
    // The plain forms `~` and `NULL` leave an optional empty, while quotes make `null` a text and
    // `''` a present, empty one.
    EXPECT_FALSE(read("maybe: ~\n")->maybe);
    EXPECT_FALSE(read("maybe: NULL\n")->maybe);
    EXPECT_EQ(read("maybe: 'null'\n")->maybe, "null");
    EXPECT_EQ(read("maybe: ''\n")->maybe, "");
    EXPECT_EQ(read("count: +7\n")->count, 7u);
    EXPECT_TRUE(read("flag: True\n")->flag);
    EXPECT_EQ(read("items: [a, 1, ~]\n")->items, (std::vector<std::string>{"a", "1", "~"}));
    // A repeated key in a map member replaces the earlier value, so three pairs leave two entries.
    // A repeated record field is refused instead, as the next test shows.
    auto tags = read("tags: {a: 1, b: x, a: 2}\n")->tags;
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 2u);
    EXPECT_EQ((*tags)["a"], "2");
    // Undeclared keys are passed over, nested values and repeats included.
    EXPECT_EQ(read("unknown: [deep, {x: [y]}]\nunknown: again\ntext: t\n")->text, "t");
}

// The messages are compared whole. The count of twenty nines is above the u64 limit of
// 18446744073709551615 and is refused in the same words as -1.
TEST(YamlRecordSource, RefusalsNameWhatWasFound) {
    struct Case {
        const char* yaml;
        const char* message;
    } cases[] = {
        {"count: '7'\n", "invalid type: string \"7\", expected u64"},
        {"count: -1\n", "invalid type: string \"-1\", expected u64"},
        {"count: 99999999999999999999\n", "invalid type: string \"99999999999999999999\", expected u64"},
        {"flag: yes\n", "invalid type: string \"yes\", expected a boolean"},
        {"text: [a]\n", "invalid type: sequence, expected a string"},
        {"text: {a: b}\n", "invalid type: map, expected a string"},
        {"tags: [a]\n", "invalid type: sequence, expected a map"},
        {"tags: {a: [b]}\n", "invalid type: sequence, expected a string"},
        {"text: a\ntext: b\n", "duplicate field `text`"},
        {"? [k]\n: v\n", "invalid type: sequence, expected field identifier"},
        {"plain\n", "invalid type: string \"plain\", expected struct Sample"},
    };
    for (const auto& c : cases) {
        auto r = read(c.yaml);
        // Calling error() on a result that holds a record is undefined, so an unexpected success
        // must end the test here.
        ASSERT_FALSE(r) << c.yaml;
        EXPECT_EQ(r.error(), c.message) << c.yaml;
    }
}

}  // namespace
