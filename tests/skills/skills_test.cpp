// Skill folders: listing with precedence, reading, writing and deleting, and
// the containment of each inside its scope's folder.

#include <gtest/gtest.h>

#include "frontmatter/frontmatter.hpp"
#include "skills/skills.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::skills;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gives each test a fresh tree with a project and a home folder. The path from outside() is not
// created here; a test that needs it makes it itself.
class Skills : public ::testing::Test {
protected:
    // Both roots have to exist: deleting a skill under a missing root gives status 500, as the
    // last test shows.
    Skills() {
        fs::create_directories(project());
        fs::create_directories(home());
    }
    fs::path project() const { return tmp_.path() / "proj"; }
    fs::path home() const { return tmp_.path() / "home"; }
    // Lies beside the project and the home, so a path that ends here has left both scopes.
    fs::path outside() const { return tmp_.path() / "elsewhere"; }
    // The project comes first and the home second. Both are paths, so swapping them would still
    // compile and would exchange the two scopes.
    SkillRoots roots() const { return {project(), home()}; }
    // skill(home(), ".claude", "mine", text) writes home/.claude/skills/mine/SKILL.md. The folders
    // in between are not created here, so write_file has to make them.
    void skill(const fs::path& base, const std::string& tool, const std::string& slug, std::string_view text) {
        write_file(base / tool / "skills" / slug / "SKILL.md", text);
    }

private:
    test::TempDir tmp_;
};

TEST(SkillNames, OnlyOnePlainFolderNamePasses) {
    for (auto good : {"my-skill", "a.b", ".hidden", "x y"}) EXPECT_TRUE(is_valid_skill_name(good)) << good;
    // Two dots in a row are refused even inside a name, as in "x..y", and so are both kinds of
    // slash and a colon.
    for (auto bad : {"", ".", "..", "x..y", "a/b", "a\\b", "C:x", "a:"}) EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
    EXPECT_TRUE(is_valid_source("workspace"));
    EXPECT_TRUE(is_valid_source("user"));
    // Sources are compared with their case, and "project" is no other word for "workspace".
    for (auto bad : {"Workspace", "USER", "", "project"}) EXPECT_FALSE(is_valid_source(bad)) << bad;
}

TEST(SkillFrontMatter, EmptyBlockGivesDefaultsAndBadValuesGiveNone) {
    auto empty = frontmatter::parse_skill_frontmatter("---\n# only a comment\n---\nbody");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, settings::SkillFrontmatter{});
    // Text right after the opening dashes belongs to the block, so the name is found on the first
    // line.
    EXPECT_EQ(frontmatter::parse_skill_frontmatter("---name: x\n---")->name, "x");
    // The next three dashes end the block even in the middle of a line, so the description is "a"
    // and the rest is not read.
    EXPECT_EQ(frontmatter::parse_skill_frontmatter("---\ndescription: a --- b\n---")->description, "a");
    // One value of the wrong type refuses the whole block: allowed-tools has to be text, not a
    // YAML list, and the valid description does not save it.
    EXPECT_FALSE(frontmatter::parse_skill_frontmatter("---\nallowed-tools: [Read]\ndescription: d\n---"));
    // Refused from here on: a repeated key, a byte order mark before the dashes, a block without
    // closing dashes, and a tab as indentation, which YAML forbids.
    EXPECT_FALSE(frontmatter::parse_skill_frontmatter("---\nname: a\nname: b\n---"));
    EXPECT_FALSE(frontmatter::parse_skill_frontmatter("\xEF\xBB\xBF---\nname: a\n---"));
    EXPECT_FALSE(frontmatter::parse_skill_frontmatter("---\nname: a\n"));
    EXPECT_FALSE(frontmatter::parse_skill_frontmatter("---\n\tname: a\n---"));
    // YAML anchors are resolved: &b marks the text "shared" and *b repeats it as the name.
    EXPECT_EQ(frontmatter::parse_skill_frontmatter("---\nbase: &b shared\nname: *b\n---")->name, "shared");
}

TEST_F(Skills, ListingKeepsTheFirstFolderOfEachSlugAndSortsByName) {
    // Three folders hold the slug "shared", and the project's .augment copy wins. It has no front
    // matter, so its name is the slug, and neither Hidden nor HomeCopy may appear.
    skill(project(), ".augment", "shared", "no front matter");
    skill(project(), ".claude", "shared", "---\nname: Hidden\n---\n");
    skill(home(), ".claude", "shared", "---\nname: HomeCopy\n---\n");
    skill(project(), ".claude", "beta", "---\nname: beta\ndescription: B\nlicense: MIT\nmetadata:\n  v: 1.0\n---\n");
    skill(home(), ".augment", "alpha", "---\nname: Alpha\nallowed-tools: Read Grep\n---\n");
    skill(home(), ".claude", "broken", "---\ndescription: lost\nallowed-tools: [Read]\n---\n");
    // A folder without SKILL.md does not claim its slug, so the .claude copy of only-claude is
    // still listed.
    fs::create_directories(project() / ".augment/skills/only-claude");
    skill(project(), ".claude", "only-claude", "---\ndescription: from claude\n---\n");
    // Three entries that must stay out of the list: a SKILL.md that is not UTF-8, a SKILL.md that
    // is a folder, and a loose file beside the skill folders.
    write_file(project() / ".claude/skills/not-utf8/SKILL.md", "---\nname: \xFF\n---\n");
    fs::create_directories(project() / ".claude/skills/folder-file/SKILL.md");
    write_file(project() / ".claude/skills/loose.md", "---\nname: loose\n---\n");

    auto list = collect_skills(roots());
    std::vector<std::string> names, slugs, sources;
    for (const auto& s : list) {
        names.push_back(s.name);
        slugs.push_back(s.slug);
        sources.push_back(s.source);
    }
    // This order fixes the indexes used below: 0 is Alpha, 1 beta, 2 broken, 3 only-claude and 4
    // shared.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "broken", "only-claude", "shared"}));
    EXPECT_EQ(sources, (std::vector<std::string>{"user", "workspace", "user", "workspace", "workspace"}));
    const auto& beta = list[1];
    EXPECT_EQ(beta.description, "B");
    EXPECT_EQ(beta.license, "MIT");
    ASSERT_TRUE(beta.metadata);
    // The value is unquoted in the file, yet it stays the text "1.0" and does not become a number.
    EXPECT_EQ(beta.metadata->find("v")->second, "1.0");
    EXPECT_EQ(list[0].allowedTools, "Read Grep");
    EXPECT_EQ(list[2].description, "");  // a refused block gives the defaults, not its other values
    EXPECT_EQ(list[3].description, "from claude");
    EXPECT_FALSE(list[4].license || list[4].metadata || list[4].allowedTools);
}

TEST_F(Skills, ReadPrefersAugmentAndRefusesWhatIsNoTextFile) {
    skill(project(), ".augment", "both", "augment text");
    skill(project(), ".claude", "both", "claude text");
    fs::create_directories(project() / ".augment/skills/fallback");
    skill(project(), ".claude", "fallback", "claude only");
    fs::create_directories(project() / ".claude/skills/dir/SKILL.md");
    // C0 80 is an overlong form of the zero byte and not valid UTF-8. The file exists, so the
    // answer is 400 and not 404.
    write_file(project() / ".claude/skills/bad/SKILL.md", "\xC0\x80");
    skill(home(), ".claude", "mine", "user text");

    EXPECT_EQ(read_skill_blocking("both", "workspace", roots()), "augment text");
    // The .augment folder of this slug has no SKILL.md, and the search goes on to .claude.
    EXPECT_EQ(read_skill_blocking("fallback", "workspace", roots()), "claude only");
    EXPECT_EQ(read_skill_blocking("mine", "user", roots()), "user text");
    // A folder named SKILL.md is treated like a missing file.
    EXPECT_EQ(read_skill_blocking("dir", "workspace", roots()).error(), (SkillError{404, "Skill not found"}));
    EXPECT_EQ(read_skill_blocking("none", "workspace", roots()).error(), (SkillError{404, "Skill not found"}));
    EXPECT_EQ(read_skill_blocking("bad", "workspace", roots()).error(), (SkillError{400, "Failed to read skill file"}));
}

TEST_F(Skills, WriteCreatesUnderClaudeOrOverwritesAugmentInPlace) {
    ASSERT_TRUE(write_skill_blocking("review", "workspace", roots(), "new text"));
    EXPECT_EQ(read_file(project() / ".claude/skills/review/SKILL.md"), "new text");

    skill(project(), ".augment", "kept", "old");
    // Reading prefers .augment, so a new copy under .claude would leave the old text in effect.
    // The existing file is overwritten instead.
    ASSERT_TRUE(write_skill_blocking("kept", "workspace", roots(), ""));
    EXPECT_EQ(read_file(project() / ".augment/skills/kept/SKILL.md"), "");
    EXPECT_FALSE(fs::exists(project() / ".claude/skills/kept"));

    ASSERT_TRUE(write_skill_blocking("mine", "user", roots(), "u"));
    EXPECT_EQ(read_file(home() / ".claude/skills/mine/SKILL.md"), "u");

    // A plain file stands where the skill's folder belongs, so the write stops at creating the
    // folder.
    write_file(project() / ".claude/skills/x", "a file where a folder is needed");
    EXPECT_EQ(write_skill_blocking("x", "workspace", roots(), "t").error(),
              (SkillError{400, "Failed to create skill directory"}));
    // Here the skill's folder exists but SKILL.md is itself a folder, so the failure comes one
    // step later, at writing the file.
    fs::create_directories(project() / ".claude/skills/y/SKILL.md");
    EXPECT_EQ(write_skill_blocking("y", "workspace", roots(), "t").error(),
              (SkillError{400, "Failed to write skill file"}));
}

TEST_F(Skills, LinksLeadingOutOfTheScopeAreRefusedByReadWriteAndDelete) {
    fs::create_directories(outside() / "skills/evil");
    write_file(outside() / "skills/evil/SKILL.md", "outside");
    fs::create_directories(project() / ".claude");
    // The skills folder itself is the link. The name "evil" is a valid one, and the path leaves
    // the project when the link is followed, so checking names is not enough.
    fs::create_directory_symlink(outside() / "skills", project() / ".claude/skills");
    const SkillError traversal{400, "Path traversal detected"};

    EXPECT_EQ(read_skill_blocking("evil", "workspace", roots()).error(), traversal);
    EXPECT_EQ(write_skill_blocking("evil", "workspace", roots(), "overwritten").error(), traversal);
    EXPECT_EQ(write_skill_blocking("fresh", "workspace", roots(), "new").error(), traversal);
    EXPECT_EQ(delete_skill_blocking("evil", "workspace", roots()).error(), traversal);
    // The refusal must come before any change: the outside file keeps its text, and no folder for
    // "fresh" appears there.
    EXPECT_EQ(read_file(outside() / "skills/evil/SKILL.md"), "outside");
    EXPECT_FALSE(fs::exists(outside() / "skills/fresh"));
}

TEST_F(Skills, DeleteRemovesAugmentFirstThenClaude) {
    skill(project(), ".augment", "twice", "a");
    skill(project(), ".claude", "twice", "c");
    fs::create_directories(project() / ".claude/skills/no-file/sub");

    // One call removes one copy. The .claude folder, hidden until now behind .augment, is left for
    // the second call.
    ASSERT_TRUE(delete_skill_blocking("twice", "workspace", roots()));
    EXPECT_FALSE(fs::exists(project() / ".augment/skills/twice"));
    EXPECT_TRUE(fs::exists(project() / ".claude/skills/twice"));
    ASSERT_TRUE(delete_skill_blocking("twice", "workspace", roots()));
    EXPECT_FALSE(fs::exists(project() / ".claude/skills/twice"));
    // Deleting goes by the folder and needs no SKILL.md, unlike reading. The subfolder goes with
    // it.
    EXPECT_TRUE(delete_skill_blocking("no-file", "workspace", roots()));
    EXPECT_EQ(delete_skill_blocking("twice", "workspace", roots()).error(), (SkillError{404, "Skill not found"}));

    // A root that does not exist gives 500 and not 404, with a text that depends on the scope
    // asked for.
    SkillRoots gone{project() / "deleted", home()};
    EXPECT_EQ(delete_skill_blocking("x", "workspace", gone).error(),
              (SkillError{500, "Failed to resolve project path"}));
    SkillRoots no_home{project(), home() / "deleted"};
    EXPECT_EQ(delete_skill_blocking("x", "user", no_home).error(),
              (SkillError{500, "Failed to resolve home directory"}));
}

}  // namespace
