/*
 * Runs front matter parsing, agent listing and deletion, and slash command discovery against real
 * folder trees built in temporary directories. A test fills a project root and a home root, hands
 * both to the function under test, and compares names, descriptions and sources with exact
 * expected text, so the order of the entries counts as much as their content. The deletion rows
 * share one tree and run top to bottom, which means a row can depend on what an earlier one
 * removed. Symbolic links leading out of the project check which files may be read or deleted at
 * all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "agents/definitions.hpp"
#include "agents/slash_commands.hpp"
#include "frontmatter/frontmatter.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::agents {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Creates the parent folders first; create_directories accepts folders that already exist, so
// several files can go into the same one.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    write_file(p, text);
}

// Whatever cannot be read as one plain description gives an empty string: a list, a repeated key,
// an unclosed block, broken YAML, or a byte order mark before the opening dashes. Blank lines and
// indentation before the dashes are accepted, and the number 42 comes back as its text.
TEST(Frontmatter, DescriptionFromTheLeadingYamlBlock) {
    struct Case {
        std::string text, description;
    };
    const Case cases[] = {
        {"---\ndescription: Reviews code\nname: x\n---\nbody", "Reviews code"},
        {"\n\n  ---\ndescription: \"quoted: yes\"\n---", "quoted: yes"},
        {"\xef\xbb\xbf---\ndescription: bom\n---", ""},
        {"---\nname: only\n---", ""},
        {"---\ndescription: [1, 2]\n---", ""},
        {"---\ndescription: a\ndescription: b\n---", ""},
        {"---\ndescription: unclosed\n", ""},
        {"no front matter", ""},
        {"---\ndescription: 42\n---", "42"},
        {"---\n: bad yaml [\n---", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(frontmatter::parse_frontmatter(c.text).description, c.description) << c.text;
}

// Names sort by byte value, so "Reviewer" comes before "a.b" and the lower-case names. For a name
// found in both folders the workspace file wins: "reviewer" carries "mine", not "theirs". Two
// files here differ only in case, so the test needs a case-sensitive file system.
TEST(AgentDefinitions, ListsBothFoldersWorkspaceFirstSortedByName) {
    TempDir project, home;
    put(project / ".claude/agents/reviewer.md", "---\ndescription: mine\n---");
    put(project / ".claude/agents/Reviewer.md", "---\ndescription: upper\n---");
    // A file one folder down is listed as folder:name, here "team:lead".
    put(project / ".claude/agents/team/lead.md", "---\ndescription: lead\n---");
    // Two folders down is too deep: this file must not show up in the expected list.
    put(project / ".claude/agents/team/sub/deep.md", "x");
    // The suffix is matched case-sensitively, so .MD is left out.
    put(project / ".claude/agents/notes.MD", "x");
    // Without its suffix this file has no name left, so it is not listed.
    put(project / ".claude/agents/.md", "x");
    // Only the last suffix is taken off, giving "a.b". Having no front matter does not hide an
    // agent; its description is just empty.
    put(project / ".claude/agents/a.b.md", "no front matter");
    put(home / ".claude/agents/reviewer.md", "---\ndescription: theirs\n---");
    // A single byte that is not valid UTF-8. The file stays in the list with an empty description
    // instead of spoiling the JSON.
    put(home / ".claude/agents/helper.md", std::string("\xff", 1));
    EXPECT_EQ(agent_definitions_json(list_agent_definitions(project.path(), home.path())),
              R"([{"name":"Reviewer","description":"upper","source":"workspace"},)"
              R"({"name":"a.b","description":"","source":"workspace"},)"
              R"({"name":"helper","description":"","source":"user"},)"
              R"({"name":"reviewer","description":"mine","source":"workspace"},)"
              R"({"name":"team:lead","description":"lead","source":"workspace"}])");
    TempDir empty;
    // Roots that do not exist give an empty array, not an error.
    EXPECT_EQ(agent_definitions_json(list_agent_definitions(empty / "none", empty / "none")), "[]");
}

// Builds one tree holding ordinary files, a folder that looks like an agent file, and links
// leading out of the agents folder, then sends a series of deletion requests through it.
TEST(AgentDefinitions, DeletionChecksAndContainment) {
    TempDir project, home, outside;
    put(project / ".claude/agents/x.md", "x");
    put(project / ".claude/agents/team/r.md", "x");
    put(project / ".claude/agents/.notes.md", "x");
    // A directory with the right suffix must be reported as not found and not be removed.
    fs::create_directories(project / ".claude/agents/folder.md");
    put(project / "secret.md", "secret");
    // The target lies inside the project but outside its agents folder, and the request is still
    // refused, so containment is measured against the agents folder and not the project root.
    fs::create_symlink(project / "secret.md", project / ".claude/agents/link.md");
    put(home / ".claude/agents/mine.md", "x");
    put(outside / "agents/far.md", "x");
    fs::create_directories(home / "linked");
    // Here the whole .claude folder is a link: home/linked/.claude/agents/far.md really is
    // outside/agents/far.md, which must count as leaving the home.
    fs::create_directory_symlink(outside.path(), home / "linked" / ".claude");
    fs::create_symlink(outside / "agents", home / ".claude" / "agents" / "..x");  // harmless name

    // The home is part of each row, so single rows can use the linked home or one that does not
    // exist.
    struct Case {
        std::string source, name;
        fs::path home;
        std::string outcome;  // "ok" or "<status> <message>"
    };
    // The order of the rows matters. "x" is deleted by the second to last row, and the last row
    // asks again and gets 404. The row with both a bad source and a bad name shows that the source
    // is checked first. "team:r" is refused as not found although its file exists, because a
    // listed folder:name is not accepted for deletion.
    const Case cases[] = {
        {"Workspace", "x", home.path(), "400 Invalid source, must be 'workspace' or 'user'"},
        {"bad", "a/b", home.path(), "400 Invalid source, must be 'workspace' or 'user'"},
        {"workspace", "a/b", home.path(), "400 Invalid agent name"},
        {"workspace", "a\\b", home.path(), "400 Invalid agent name"},
        {"workspace", "a..b", home.path(), "400 Invalid agent name"},
        {"workspace", "", home.path(), "400 Invalid agent name"},
        {"workspace", ".", home.path(), "400 Invalid agent name"},
        {"workspace", "mine", home.path(), "404 Agent not found"},
        {"workspace", "team:r", home.path(), "404 Agent not found"},
        {"workspace", "folder", home.path(), "404 Agent not found"},
        {"workspace", "link", home.path(), "400 Path traversal detected"},
        {"user", "far", home / "linked", "400 Path traversal detected"},
        {"user", "mine", home / "gone", "500 Failed to resolve home directory"},
        {"workspace", ".notes", home.path(), "ok"},
        {"user", "mine", home.path(), "ok"},
        {"workspace", "x", home.path(), "ok"},
        {"workspace", "x", home.path(), "404 Agent not found"},
    };
    for (const auto& c : cases) {
        auto result = check_delete_request(c.source, c.name);
        // Runs only when the request check passed, so a malformed name never reaches the file
        // system; an error from either step ends up in the same result.
        if (result) result = delete_agent_definition(c.source, project.path(), c.home, c.name);
        std::string outcome = result ? "ok" : std::to_string(result.error().status) + " " + result.error().message;
        EXPECT_EQ(outcome, c.outcome) << c.source << " " << c.name;
    }
    // An error message alone does not prove that nothing was touched, so the targets of the
    // refused requests are looked up on disk.
    EXPECT_TRUE(fs::exists(project / "secret.md"));
    EXPECT_TRUE(fs::exists(outside / "agents/far.md"));
    EXPECT_TRUE(fs::exists(project / ".claude/agents/team/r.md"));
    // A project root that cannot be resolved has its own message, distinct from an agent that is
    // not there.
    auto gone = delete_agent_definition("workspace", project / "missing", home.path(), "x");
    EXPECT_EQ(gone.error().message, "Failed to resolve project path");
}

TEST(SlashCommands, FoldersInOrderThenBuiltins) {
    TempDir project, home;
    // With both roots empty only the built-in commands remain, already sorted by name.
    EXPECT_EQ(
        slash_commands_json(discover_slash_commands(project.path(), home.path())),
        R"([{"name":"clear","description":"Clear conversation history","source":"builtin","kind":"command"},)"
        R"({"name":"compact","description":"Summarize conversation to reduce context","source":"builtin","kind":"command"},)"
        R"({"name":"goal","description":"Set a goal — keep working until the condition is met","source":"builtin","kind":"command"},)"
        R"({"name":"new","description":"Start a new conversation","source":"builtin","kind":"command"}])");
    // "goal" now exists in the project, in the home and as a built-in. The project's version must
    // be the only one left, with its own description.
    put(project / ".claude/commands/goal.md", "---\ndescription: my goal\n---");
    put(project / ".claude/commands/git/commit.md", "x");
    put(home / ".claude/commands/goal.md", "---\ndescription: user goal\n---");
    put(home / ".claude/commands/deploy.md", "---\ndescription: ship\n---");
    // A skill takes its name from its folder, "review", not from the file SKILL.md.
    put(project / ".claude/skills/review/SKILL.md", "---\ndescription: review skill\n---");
    // A skill folder without a SKILL.md must not produce an entry.
    fs::create_directories(project / ".claude/skills/empty");
    put(project / ".opencode/command/oc.md", "x");
    // The source becomes "plugin:tool", taken from the folder above the version; neither "market"
    // nor "1.0.0" appears in the result.
    put(home / ".claude/plugins/cache/market/tool/1.0.0/commands/plug.md", "---\ndescription: p\n---");
    auto list = discover_slash_commands(project.path(), home.path());
    std::vector<std::string> got;
    // Joining the four fields lets one comparison check order, origin, kind and description
    // together.
    for (const auto& c : list) got.push_back(c.name + "|" + c.source + "|" + c.kind + "|" + c.description);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "clear|builtin|command|Clear conversation history",
                       "compact|builtin|command|Summarize conversation to reduce context",
                       "deploy|user|command|ship",
                       "git:commit|workspace|command|",
                       "goal|workspace|command|my goal",
                       "new|builtin|command|Start a new conversation",
                       "oc|opencode|command|",
                       "plug|plugin:tool|command|p",
                       "review|workspace|skill|review skill",
                   }));
}

// Places links to files and folders outside the project in each kind of listed folder. Such
// entries must vanish from the listings, since showing even a description would reveal content
// from elsewhere.
TEST(ProjectListings, ReadOnlyWhatStaysInsideTheProject) {
    TempDir project, home, outside;
    put(outside / "secret.md", "---\ndescription: secret\n---");
    put(outside / "folder/far.md", "---\ndescription: far\n---");
    put(outside / "skill/SKILL.md", "---\ndescription: far skill\n---");
    put(project / "docs/shared.md", "---\ndescription: shared\n---");
    put(project / ".claude/agents/own.md", "---\ndescription: own\n---");
    fs::create_symlink(outside / "secret.md", project / ".claude/agents/leak.md");
    fs::create_directory_symlink(outside / "folder", project / ".claude/agents/team");
    // A link whose target stays inside the project is followed: the name comes from the link,
    // "alias", and the description from the target.
    fs::create_symlink(project / "docs/shared.md", project / ".claude/agents/alias.md");
    // Opening a FIFO for reading normally blocks until a writer appears, so a listing that simply
    // opened it would hang here. It is expected in the list with an empty description.
    ASSERT_EQ(::mkfifo((project / ".claude/agents/pipe.md").c_str(), 0644), 0);
    fs::create_directories(project / ".claude/commands");
    fs::create_symlink(outside / "secret.md", project / ".claude/commands/leak.md");
    fs::create_directory_symlink(outside / "folder", project / ".claude/commands/far");
    put(outside / "oc/commands/oc.md", "x");
    // The link sits at the top folder this time, so checking only the command file itself for
    // being a link would not catch it.
    fs::create_directory_symlink(outside / "oc", project / ".opencode");
    fs::create_directories(project / ".claude/skills");
    fs::create_directory_symlink(outside / "skill", project / ".claude/skills/far");
    // The user's own folders are the user's business: a link there is followed.
    fs::create_directories(home / ".claude/agents");
    // Points at the same file as the project's leak.md. The expected description "secret" proves
    // that it was read through the home.
    fs::create_symlink(outside / "secret.md", home / ".claude/agents/mine.md");

    EXPECT_EQ(agent_definitions_json(list_agent_definitions(project.path(), home.path())),
              R"([{"name":"alias","description":"shared","source":"workspace"},)"
              R"({"name":"mine","description":"secret","source":"user"},)"
              R"({"name":"own","description":"own","source":"workspace"},)"
              R"({"name":"pipe","description":"","source":"workspace"}])");
    std::vector<std::string> found;
    // Built-in commands are present in any listing, so they are skipped; each name left over would
    // be a leak.
    for (const auto& c : discover_slash_commands(project.path(), home.path()))
        if (c.source != "builtin") found.push_back(c.name);
    EXPECT_EQ(found, std::vector<std::string>{});
}

// A skill's description comes from its SKILL.md read as a skill front matter:
// one refused value hides the whole block. A command file with the same text
// is read for its description alone.
TEST(SlashCommands, SkillDescriptionsFollowTheSkillFrontMatterRules) {
    struct Case {
        std::string yaml, skill, command;
    };
    // In the first seven rows a value of the wrong shape, or a repeated key, empties the skill's
    // description while the command still reads "d". An unknown key such as "extra" may hold
    // anything. In "a --- b" the dashes end the block even in the middle of a line, which leaves
    // "a" for both readers.
    const Case cases[] = {
        {"name: a\nname: b\ndescription: d\n", "", "d"},
        {"allowed-tools:\n  - Read\ndescription: d\n", "", "d"},
        {"metadata:\n  nested:\n    a: b\ndescription: d\n", "", "d"},
        {"metadata: text\ndescription: d\n", "", "d"},
        {"license: [MIT]\ndescription: d\n", "", "d"},
        {"compatibility: {a: b}\ndescription: d\n", "", "d"},
        {"name: [x]\ndescription: d\n", "", "d"},
        {"description: d\nlicense: ~\nallowed-tools: Read Grep\n", "d", "d"},
        {"metadata:\n  version: 1.0\ndescription: d\n", "d", "d"},
        {"description: d\nextra:\n  deep: [1, {a: [b]}]\n", "d", "d"},
        {"description: 1.0\n", "1.0", "1.0"},
        {"description: ~\n", "~", "~"},
        {"Description: x\n", "", ""},
        {"description: a --- b\n", "a", "a"},
        {"description: [a]\n", "", ""},
        {"just a line\n", "", ""},
    };
    TempDir project, home;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each yaml value ends with a line feed, which puts the closing dashes on a line of their
        // own.
        std::string text = "---\n" + cases[i].yaml + "---\nbody";
        // The row number in the name leads each result back to its row, and the prefixes s and c
        // keep the skill and the command from sharing a name.
        put(project / ".claude/skills" / ("s" + std::to_string(i)) / "SKILL.md", text);
        put(project / ".claude/commands" / ("c" + std::to_string(i) + ".md"), text);
    }
    std::map<std::string, std::string> described;
    for (const auto& c : discover_slash_commands(project.path(), home.path())) described[c.name] = c.description;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(described["s" + std::to_string(i)], cases[i].skill) << "skill: " << cases[i].yaml;
        EXPECT_EQ(described["c" + std::to_string(i)], cases[i].command) << "command: " << cases[i].yaml;
    }
}

}  // namespace
}  // namespace kestrova::agents
