// The YAML front matter of skill, agent and claw history files, and the YAML
// reader under it.

#include <gtest/gtest.h>

#include "settings/frontmatter.hpp"
#include "yaml/yaml.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {

// Returns the bare message without any path, or "accepted", so that an input wrongly let through
// fails the comparison visibly.
std::string refusal(std::string_view text) {
    auto r = read_skill_frontmatter(text);
    return r ? "accepted" : r.error().text;
}

// The error is streamed only when the expectation fails, so it is not touched on success. A failed
// read gives an empty record, which lets the remaining checks in the test go on.
SkillFrontmatter read(std::string_view text) {
    auto r = read_skill_frontmatter(text);
    EXPECT_TRUE(r) << text << " -> " << r.error().text;
    return r ? *r : SkillFrontmatter{};
}

}  // namespace

TEST(SkillFrontmatter, KeysAndTheirForms) {
    auto only_name = read("name: review\n");
    EXPECT_EQ(only_name.name, "review");
    EXPECT_EQ(only_name.description, "");
    EXPECT_FALSE(only_name.license || only_name.compatibility || only_name.metadata || only_name.allowedTools);

    // In `name`, a plain string field, an unquoted `~` stays text. In an optional field such as
    // `license` the same scalar means the field is absent.
    EXPECT_EQ(read("name: ~\n").name, "~");
    EXPECT_EQ(read("name:\n").name, "");
    for (auto absent : {"license: ~\n", "license: null\n", "license: NULL\n", "license:\n"})
        EXPECT_FALSE(read(absent).license) << absent;
    // Quotes make the word text, so this is a licence called "null" and not a missing one.
    EXPECT_EQ(read("license: \"null\"\n").license, "null");
    EXPECT_EQ(read("allowed-tools: Read Grep\n").allowedTools, "Read Grep");
    // Keys match exactly: the underscore and capitalised spellings are unknown keys and are
    // skipped.
    EXPECT_EQ(read("allowed_tools: Read\nAllowed-Tools: x\n").allowedTools, std::nullopt);

    // Metadata values keep their source text, so `true` stays "true". A repeated key inside the
    // map takes the last value, unlike a repeated top-level field, which is refused as a
    // duplicate.
    auto meta = read("metadata:\n  version: 1.0\n  stable: true\n  version: 2\n");
    ASSERT_TRUE(meta.metadata);
    EXPECT_EQ(meta.metadata->size(), 2u);
    EXPECT_EQ((*meta.metadata)["version"], "2");
    EXPECT_EQ((*meta.metadata)["stable"], "true");

    // `>` joins the two lines with a space and keeps one final newline. The unknown key `extra` is
    // skipped however deep its value goes.
    auto folded = read("description: >\n  one\n  two\nextra:\n  deep: [1, {a: [b]}]\n");
    EXPECT_EQ(folded.description, "one two\n");

    // An anchor set under an unknown key can still be used by a known one, so skipped values must
    // not lose their anchors.
    auto aliases = read("base: &b hello\nname: *b\n");
    EXPECT_EQ(aliases.name, "hello");
}

TEST(SkillFrontmatter, Refusals) {
    EXPECT_EQ(refusal("allowed-tools:\n  - Read\n  - Grep\n"), "invalid type: sequence, expected a string");
    EXPECT_EQ(refusal("metadata:\n  nested:\n    a: b\n"), "invalid type: map, expected a string");
    EXPECT_EQ(refusal("metadata: text\n"), "invalid type: string \"text\", expected a map");
    EXPECT_EQ(refusal("name: a\nname: b\n"), "duplicate field `name`");
    EXPECT_EQ(refusal("just a line\n"), "invalid type: string \"just a line\", expected struct SkillFrontmatter");
    EXPECT_EQ(refusal("- a\n- b\n"), "invalid type: sequence, expected struct SkillFrontmatter");
    // `? [a]` makes a sequence the key of the map, and a key that is not a scalar cannot name a
    // field.
    EXPECT_EQ(refusal("? [a]\n: b\n"), "invalid type: sequence, expected field identifier");
    EXPECT_EQ(refusal("# only a comment\n"), "no document");
    EXPECT_EQ(refusal(""), "no document");
    // The marker alone opens a document with empty content, which reads as a record of defaults.
    // An empty text or a lone comment opens no document and is refused.
    EXPECT_EQ(read("---\n").name, "");
    EXPECT_EQ(refusal("name: a\n---\nname: b\n"), "more than one document");
    // Only the refusal is checked here, because the wording comes from a syntax error and not from
    // the record's rules.
    EXPECT_NE(refusal("name: [unclosed\n"), "accepted");
}

TEST(YamlReader, AliasBombsAndDeepNestingAreRefused) {
    // The first line holds ten scalars, and each of the nine lines after it holds ten aliases of
    // the line before. Expanded, the last would have 10^10 scalars, from a text of a few hundred
    // bytes, so the limit has to count expanded nodes and not input length.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    // `prev` trails `c` by one letter, so each list refers to the anchor defined just above it.
    for (char c = 'b'; c <= 'j'; ++c, ++prev) {
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
        bomb += "]\n";
    }
    auto r = yaml::parse_document(bomb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "document too large");

    // The brackets balance, so depth is the only reason left to refuse this text.
    auto deep = yaml::parse_document(std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "nesting too deep");
}

TEST(YamlReader, ScalarStylesAreKept) {
    // The four entries differ in style: plain, single-quoted, double-quoted and literal block. The
    // style must survive parsing, since it decides whether `~` is null (entry a) or text (entry
    // b).
    auto doc = yaml::parse_document("a: ~\nb: '~'\nc: \"x\\ty\"\nd: |\n  l1\n  l2\n");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->entries.size(), 4u);
    EXPECT_TRUE(doc->entries[0].second.is_null());
    EXPECT_FALSE(doc->entries[1].second.is_null());
    // The C++ literal holds a backslash and a `t`, and it is the YAML reader that turns them into
    // a tab.
    EXPECT_EQ(doc->entries[2].second.value, "x\ty");
    EXPECT_EQ(doc->entries[3].second.value, "l1\nl2\n");
    EXPECT_EQ(doc->entries[3].second.style, yaml::Node::Style::literal);
}

TEST(Frontmatter, AgentAndCommandFiles) {
    EXPECT_EQ(read_frontmatter("description: Reviews code\nmodel: x\n")->description, "Reviews code");
    EXPECT_EQ(read_frontmatter("model: x\n")->description, "");
    // A number in a text field is taken as its source text, not refused.
    EXPECT_EQ(read_frontmatter("description: 42\n")->description, "42");
    EXPECT_FALSE(read_frontmatter("description: [a]\n"));
}

TEST(Frontmatter, ClawHistoryFiles) {
    auto h = read_claw_history_frontmatter(
        "claw: Nightly\nsource: cron:abc\ntimestamp: 2026-03-05T14:07:08+01:00\nduration_ms: 1234\nsuccess: true\n"
        "request_id: 0f\n");
    ASSERT_TRUE(h) << h.error().text;
    // The timestamp stays as written, offset included, and is not converted to UTC.
    EXPECT_EQ(h->timestamp, "2026-03-05T14:07:08+01:00");
    EXPECT_EQ(h->duration_ms, 1234u);
    EXPECT_TRUE(h->success);
    // Every key may be left out: texts become empty, the duration 0 and success false.
    EXPECT_EQ(*read_claw_history_frontmatter("claw: c\n"), (ClawHistoryFrontmatter{"c", "", "", 0, false, ""}));
    EXPECT_EQ(read_claw_history_frontmatter("duration_ms: -5\n").error().text,
              "invalid type: string \"-5\", expected u64");
    // Only the YAML spellings of true and false would make a boolean here, so `yes` stays a
    // string.
    EXPECT_EQ(read_claw_history_frontmatter("success: yes\n").error().text,
              "invalid type: string \"yes\", expected a boolean");
    // Quotes turn the digits into a string, so "5" is refused where a plain 1234 is read as a
    // number.
    EXPECT_EQ(read_claw_history_frontmatter("duration_ms: \"5\"\n").error().text,
              "invalid type: string \"5\", expected u64");
    EXPECT_EQ(read_claw_history_frontmatter("claw: a\nclaw: b\n").error().text, "duplicate field `claw`");
}
