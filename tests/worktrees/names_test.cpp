/*
 * Tests the rules for worktree names: which are refused and with what message, how a branch name
 * becomes a worktree name, and how free names are generated. The generator takes the list of used
 * names and returns either a name or an error, so the tests grow that list themselves.
 */
#include "worktrees/names.hpp"

#include <gtest/gtest.h>

#include "support/pattern.hpp"

namespace kestrova::worktrees {
namespace {

TEST(WorktreeNames, RulesInTheirOrder) {
    // One character in two bytes. Fifty of them make 100 bytes and still pass, so the limit of 50
    // counts characters.
    const std::string two_byte = "\xC3\xA9";
    std::string fifty_wide, fifty_one(51, 'a');
    for (int i = 0; i < 50; ++i) fifty_wide += two_byte;
    // The message also shows which rule comes first: "x/" breaks the rule on endings, while "/a"
    // falls to the general one. A slash in the middle is fine, as is a no-break space, which is
    // not treated as a space.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", "Name cannot be empty"},
        {std::string(50, 'a'), std::nullopt},
        {fifty_wide, std::nullopt},
        {fifty_one, "Name cannot exceed 50 characters"},
        {"-x", "Cannot start with \"-\""},
        {".x", "Cannot start with \".\""},
        {"x.lock", "Cannot end with \".lock\""},
        {"x.", "Cannot end with \".\""},
        {"x/", "Cannot end with \"/\""},
        {"a\tb", "Contains control characters"},
        {"a\x7f"
         "b",
         "Contains control characters"},
        {"a b", "Cannot contain spaces"},
        {"a..b", "Cannot contain \"..\""},
        {"a@{b", "Contains invalid characters"},
        {"/a", "Contains invalid characters"},
        {"a:b", "Contains invalid characters"},
        {"a\\b", "Contains invalid characters"},
        {"a/b", std::nullopt},
        {"a\xC2\xA0"
         "b",
         std::nullopt},
        {"Feature", std::nullopt},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(name_rule_violation(name), message) << name;
}

TEST(WorktreeNames, FromBranch) {
    // The leading "origin/" is dropped and the remaining slashes become hyphens.
    EXPECT_EQ(name_from_branch("origin/feature/login"), "feature-login");
    EXPECT_EQ(name_from_branch("feature/x"), "feature-x");
    EXPECT_EQ(name_from_branch("origin/"), "");
    EXPECT_EQ(name_from_branch(""), "");
    const std::vector<std::string> taken = {"feature-login"};
    EXPECT_FALSE(usable_derived_name("feature-login", taken));
    // Taken names are compared with case, so a different capital makes a free name.
    EXPECT_TRUE(usable_derived_name("Feature-login", taken));
    // These are refused even with nothing taken, because a derived name is not typed by the user
    // and becomes a folder name.
    for (const char* unsafe : {"", ".", "..", "a\\b", "c:d"}) EXPECT_FALSE(usable_derived_name(unsafe, {})) << unsafe;
}

TEST(WorktreeNames, GeneratedNamesAreFreeAdjectiveNounPairs) {
    std::vector<std::string> taken;
    for (int i = 0; i < 200; ++i) {
        auto name = generate_unique_name(taken);
        ASSERT_TRUE(name) << "200 of 900 taken still leaves room";
        EXPECT_TRUE(test::matches(*name, "[a-z]+-[a-z]+")) << *name;
        EXPECT_LE(name->size(), 13u);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), *name), 0);
        taken.push_back(*name);
    }
}

TEST(WorktreeNames, GivesUpWhenEveryCombinationIsTaken) {
    std::vector<std::string> taken;
    while (taken.size() < 900) {
        auto name = generate_unique_name(taken);
        // The generator may give up while names are still free, as it makes a limited number of
        // attempts. The loop then simply asks again until all 900 are used.
        if (name) taken.push_back(*name);
    }
    EXPECT_EQ(generate_unique_name(taken),
              std::unexpected(WorktreeError{500, "Failed to generate unique worktree name after 26 attempts"}));
}

}  // namespace
}  // namespace kestrova::worktrees
