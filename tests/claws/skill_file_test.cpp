// The launcher skill written into a claw's project at every start.

#include <gtest/gtest.h>

#include <filesystem>

#include "claws/skill_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::claws {
namespace {

namespace fs = std::filesystem;
using kestrova::test::read_file;
using kestrova::test::TempDir;
using kestrova::test::write_file;

// Gives the complete expected file, so the tests compare it byte for byte. The caller passes the
// names already sorted and joined with ", "; an empty string leaves "Available skills: " with its
// trailing space.
std::string launcher(const std::string& skills) {
    return "---\nname: claw\ndescription: Launch any claw skill by name. Usage: /claw [skill-name] [args]\n---\n\n"
           "Available skills: " +
           skills +
           "\n\nUse the Skill tool to invoke \"$0\".\n\n"
           "If the user provided additional arguments beyond the command name, include them as context for the "
           "invoked skill.\n\nARGUMENTS: $ARGUMENTS\n";
}

TEST(ClawSkillFile, ListsTheProjectsSkillFoldersAndReplacesTheOldFile) {
    TempDir dir;
    fs::path project = dir / "project";
    fs::path skills = project / ".claude" / "skills";
    // Created out of order on purpose for the sort check. "claw" has a SKILL.md too, but the
    // launcher must not list itself.
    for (const char* name : {"review", "Deploy", "claw"}) write_file(skills / name / "SKILL.md", "x");
    // A folder without SKILL.md and a plain file in the skills folder must both stay out of the
    // list.
    fs::create_directories(skills / "notes");
    write_file(skills / "loose", "a plain file");
    write_file(dir / "shared" / "SKILL.md", "x");
    fs::create_directory_symlink(dir / "shared", skills / "linked");  // links to folders are followed
    // At over 2000 bytes the old text outlasts the new one, so a write that did not truncate would
    // leave a tail and fail the exact comparison.
    write_file(skills / "claw" / "SKILL.md",
               "an older text that is much longer than the new one will be" + std::string(2000, '.'));

    ASSERT_TRUE(write_claw_skill_file(project));
    EXPECT_EQ(read_file(skills / "claw" / "SKILL.md"), launcher("Deploy, linked, review"));

    // With no .claude folder at all, the directories are created and the list is empty.
    TempDir bare;
    ASSERT_TRUE(write_claw_skill_file(bare.path()));
    EXPECT_EQ(read_file(bare / ".claude/skills/claw/SKILL.md"), launcher(""));
}

TEST(ClawSkillFile, NeverWritesThroughALink) {
    // Each part of ".claude/skills/claw" in turn is a link to a folder outside.
    for (const std::string linked : {".claude", ".claude/skills", ".claude/skills/claw"}) {
        SCOPED_TRACE(linked);
        TempDir dir;
        fs::path project = dir / "project";
        fs::path outside = dir / "outside";
        fs::create_directories(outside);
        // Only the parents are made, because the link's own name must still be free: for
        // ".claude/skills" this creates ".claude" and nothing below it.
        fs::create_directories((project / linked).parent_path());
        fs::create_directory_symlink(outside, project / linked);

        auto written = write_claw_skill_file(project);
        ASSERT_FALSE(written);
        // The message names the full claw folder whichever part is the link; the system's reason
        // after the colon is left open.
        EXPECT_TRUE(written.error().message().starts_with("failed to create claw skill dir " +
                                                          (project / ".claude/skills/claw").string() + ": "))
            << written.error().message();
        // Not even an empty subfolder may appear behind the link.
        EXPECT_TRUE(fs::is_empty(outside));
    }

    // A link at the file's own name is replaced, not followed.
    TempDir dir;
    fs::path project = dir / "project";
    write_file(dir / "target.md", "keep me");
    fs::create_directories(project / ".claude/skills/claw");
    fs::create_symlink(dir / "target.md", project / ".claude/skills/claw/SKILL.md");
    ASSERT_TRUE(write_claw_skill_file(project));
    // Unchanged target text proves that the write did not pass through the link.
    EXPECT_EQ(read_file(dir / "target.md"), "keep me");
    EXPECT_FALSE(fs::is_symlink(project / ".claude/skills/claw/SKILL.md"));
    EXPECT_EQ(read_file(project / ".claude/skills/claw/SKILL.md"), launcher(""));
}

}  // namespace
}  // namespace kestrova::claws
