// Reading back the history records that claws write.

#include <gtest/gtest.h>

#include <chrono>

#include "claws/history.hpp"
#include "claws/history_reader.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::claws {
namespace {

using namespace std::chrono;
using kestrova::test::TempDir;
using kestrova::test::write_file;

// Builds a successful record with a 5 ms duration. The timestamp and id are put between quotes
// without escaping, so they must not contain quotes or backslashes.
std::string record_text(std::string_view timestamp, std::string_view request_id, std::string_view body = "") {
    return "---\nclaw: \"c\"\nsource: \"api\"\ntimestamp: \"" + std::string(timestamp) +
           "\"\nduration_ms: 5\nsuccess: true\nrequest_id: \"" + std::string(request_id) + "\"\n---\n" +
           std::string(body);
}

// A text that does not parse fails the test but still returns the epoch, because ASSERT cannot be
// used in a function that returns a value.
system_clock::time_point at(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(system_clock::time_point{});
}

TEST(ClawHistoryReader, WrittenRecordsReadBackWithAwkwardNames) {
    // Each name would change meaning as a bare YAML value: ": " splits a key, " #" opens a
    // comment, "- " starts a list, and null and true are not strings. They survive only if the
    // writer quotes and escapes them.
    const std::vector<std::string> names = {
        "Ops: nightly #1", "say \"hi\"\nsecond line", "back\\slash\ttab", "# heading", "- item", "null", "true",
        "ünïcode ✓"};
    TempDir project;
    // One instant both stamps the records and ends the listing window, so a slow run cannot push a
    // record out of the hour.
    auto now = system_clock::now();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Even indexes are successes and odd ones failures, so both kinds of body get read back.
        HistoryRecord record{names[i], "cron:" + names[i], "req: " + names[i], "do it", "done", 0, 7, i % 2 == 0};
        // Every name must give its own slug: the listing below expects a single entry although
        // each file is called "stem".
        std::string slug = slugify(names[i]);
        auto written = write_history_file(project.path() / ".claw" / "history" / slug, "stem",
                                          history_text(record, now));
        ASSERT_TRUE(written) << written.error().message();

        auto entries = list_history(project.path(), slug, HistoryRange::hour, now);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].source, record.source);
        EXPECT_EQ(entries[0].requestId, record.request_id);
        EXPECT_EQ(entries[0].durationMs, 7u);
        EXPECT_EQ(entries[0].success, record.success);
        EXPECT_EQ(entries[0].filePath, ".claw/history/" + slug + "/stem.md");

        auto found = find_history_file(project.path(), slug, record.request_id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->frontmatter.claw, names[i]);
        auto body = parse_history_body(found->text, record.success);
        // The writer puts a timestamp comment under each heading and the reader removes just the
        // comment marks, so the time stays in front of the text and only the ending can be
        // compared.
        EXPECT_TRUE(body.payload.ends_with(" \n\ndo it")) << body.payload;
        // The success flag decides which field holds the answer; the other one must stay unset.
        const auto& answer = record.success ? body.result : body.error;
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ends_with(" \n\ndone")) << *answer;
        EXPECT_FALSE(record.success ? body.error : body.result);
    }
}

TEST(ClawHistoryReader, ListingKeepsTheWindowAndSkipsWhatDoesNotRead) {
    TempDir project;
    auto folder = project.path() / ".claw" / "history" / "c";
    auto now = at("2026-03-10T12:00:00Z");
    write_file(folder / "edge.md", record_text("2026-03-10T11:00:00Z", "edge"));    // exactly one hour old
    write_file(folder / "older.md", record_text("2026-03-10T10:59:59Z", "older"));  // a second more
    // 13:30 at +02:00 is 11:30 UTC, half an hour old, so the offset has to be applied before the
    // window check.
    write_file(folder / "offset.md", record_text("2026-03-10T13:30:00+02:00", "offset"));
    write_file(folder / "bad-time.md", record_text("yesterday", "bad-time"));
    write_file(folder / "upper.MD", record_text("2026-03-10T11:30:00Z", "upper"));
    write_file(folder / "notes.txt", record_text("2026-03-10T11:30:00Z", "txt"));
    // std::filesystem treats a name that is just a leading dot and letters as all stem, with no
    // extension.
    write_file(folder / ".md", record_text("2026-03-10T11:30:00Z", "dot"));
    write_file(folder / "sub" / "deep.md", record_text("2026-03-10T11:30:00Z", "deep"));
    write_file(folder / "plain.md", "no front matter\n");
    kestrova::test::LogCapture log;

    auto entries = list_history(project.path(), "c", HistoryRange::hour, now);
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.requestId);
    // Ordered by the timestamp texts, not by their instants.
    EXPECT_EQ(ids, (std::vector<std::string>{"edge", "offset"}));
    EXPECT_TRUE(log.contains("[claw_history] skipping malformed frontmatter: " + (folder / "plain.md").string()));
    // The day window adds "older" to "edge" and "offset"; the other files are left out for reasons
    // that have nothing to do with age.
    EXPECT_EQ(list_history(project.path(), "c", HistoryRange::day, now).size(), 3u);
    EXPECT_TRUE(list_history(project.path(), "missing", HistoryRange::month, now).empty());

    // The single lookup ignores the time but not the extension.
    EXPECT_TRUE(find_history_file(project.path(), "c", "bad-time"));
    EXPECT_TRUE(find_history_file(project.path(), "c", "older"));
    EXPECT_FALSE(find_history_file(project.path(), "c", "upper"));
    EXPECT_FALSE(find_history_file(project.path(), "c", "deep"));
}

TEST(ClawHistoryReader, Rfc3339Texts) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> unix_seconds;
    };
    // The date separator may be T, t or a space, and 23:30 at -00:30 lands on the next midnight,
    // which is 0. Second 60 is accepted and equals the following midnight, 1483228800. Rejected
    // are hour 24, February 29 in a common year, a missing zone, an offset without its colon, a
    // dot without digits, and trailing characters.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01t00:00:00z", 0},
        {"1970-01-01 01:00:00+01:00", 0},
        {"1969-12-31T23:30:00-00:30", 0},
        {"2026-03-10T12:00:00.999999999+00:00", 1773144000},
        {"2016-12-31T23:59:60Z", 1483228800},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-03-10T24:00:00Z", std::nullopt},
        {"2026-03-10T12:00:00", std::nullopt},
        {"2026-03-10T12:00:00.Z", std::nullopt},
        {"2026-03-10T12:00:00Z ", std::nullopt},
        {"2026-03-10T12:00:00+0100", std::nullopt},
        {"2026-3-10T12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339(c.text);
        ASSERT_EQ(parsed.has_value(), c.unix_seconds.has_value());
        if (parsed) {
            // Rounding down drops the fraction, so 12:00:00.999999999 still compares as 12:00:00.
            EXPECT_EQ(floor<seconds>(parsed->time_since_epoch()).count(), *c.unix_seconds);
        }
    }
}

TEST(ClawHistoryReader, BodyParts) {
    struct Case {
        std::string text;
        bool success;
        std::string payload;
        std::optional<std::string> result;
        std::optional<std::string> error;
    };
    // Comment marks vanish but their content stays: "<!-- t1 -->" leaves "t1 " once the outer
    // space is trimmed. In a failed turn "(Error)" is removed from the message too, so "boom
    // (Error) <!-- x -->" becomes "boom", three spaces, "x". A missing answer gives an empty
    // string in the field that the success flag selects, not an unset one.
    const std::vector<Case> cases = {
        {"## User\n<!-- t1 -->\n\n  ask \n\n## Assistant\n<!-- t2 -->\n\nreply\n", true, "t1 \n\n  ask", "t2 \n\nreply",
         std::nullopt},
        {"## User\nask\n## Assistant (Error)\n<!-- t -->\nboom (Error) <!-- x -->\n", false, "ask", std::nullopt,
         "t \nboom   x"},
        {"no headings at all", true, "", "", std::nullopt},
        {"## User\nonly the question\n", false, "only the question", std::nullopt, ""},
        // A payload holding the heading ends there, and the reply starts there.
        {"## User\nquote ## Assistant inside\n## Assistant\nreal\n", true, "quote", "inside", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto body = parse_history_body(c.text, c.success);
        EXPECT_EQ(body.payload, c.payload);
        EXPECT_EQ(body.result, c.result);
        EXPECT_EQ(body.error, c.error);
    }
}

TEST(ClawHistoryReader, FrontmatterNeedsBothLinesAndSoundKeys) {
    // Windows line ends are accepted, and keys may be missing. The closing line may also end the
    // text without a newline, as the next check shows.
    EXPECT_EQ(split_frontmatter("---\r\nclaw: a\r\nsuccess: true\r\n---\r\n")->claw, "a");
    EXPECT_TRUE(split_frontmatter("---\nsuccess: true\n---")->success);
    // The opening line must be exactly three dashes at the very start: a trailing space here, or
    // the blank line in the last check, means no front matter.
    EXPECT_FALSE(split_frontmatter("--- \nclaw: a\n---\n"));
    EXPECT_FALSE(split_frontmatter("---\nclaw: a\n"));
    // A repeated key rejects the whole block instead of letting one value win, and so does a
    // duration that is not a number.
    EXPECT_FALSE(split_frontmatter("---\nclaw: a\nclaw: b\n---\n"));
    EXPECT_FALSE(split_frontmatter("---\nduration_ms: soon\n---\n"));
    EXPECT_FALSE(split_frontmatter("\n---\nclaw: a\n---\n"));
}

}  // namespace
}  // namespace kestrova::claws
