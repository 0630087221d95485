/*
 * Fixes the JSON text that record::to_json_text produces for the Git answers, such as status,
 * submodules, blame and rebase entries. Whole strings are compared, so key names, key order and
 * the choice between a missing key, null and an empty value all count. One status has its optional
 * fields filled and another is default-built, which shows both sides; a last test covers bytes
 * that are not UTF-8.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "git/blame.hpp"
#include "git/numstat.hpp"
#include "git/operations.hpp"
#include "git/rebase.hpp"
#include "git/status_record.hpp"
#include "git/submodule_list.hpp"
#include "record/api.hpp"

namespace kestrova::git {
namespace {

// Neighbouring counters get different values, such as ahead 1 and behind 2, so two swapped fields
// would change the text. The staged entry sets its optional fields while the unstaged one leaves
// them out; additions of 0 are still written because they are set.
status::GitStatus full_status() {
    status::GitStatus s;
    s.is_repo = true;
    s.branch = "main";
    s.upstream = "origin/main";
    s.ahead = 1;
    s.behind = 2;
    s.staged.push_back({"b", "R", "c", true, 0, 2});
    s.unstaged.push_back({"a", "M"});
    s.untracked.push_back({"n", "?"});
    s.conflicts.push_back({"x", "U"});
    s.ignored.push_back({"i", "!"});
    s.merging = s.rebasing = s.cherry_picking = s.reverting = true;
    s.rebase_progress = status::RebaseProgress{1, 3};
    s.detached = true;
    s.detached_name = "v1";
    s.merge_target = "topic";
    s.rebase_target = "base";
    s.submodules.push_back({"n", "p", true, "dev", 1, 2, 3, 4, true});
    // Without a branch the key is left out, while zero counters are still written.
    s.submodules.push_back({"m", "q", false, std::nullopt, 0, 0, 0, 0, false});
    s.hooks_detected = true;
    return s;
}

// The answers exactly as the routes send them.
TEST(AnswerText, EachShapeByteForByte) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {record::to_json_text(full_status()),
         R"({"isRepo":true,"branch":"main","upstream":"origin/main","ahead":1,"behind":2,)"
         R"("staged":[{"path":"b","status":"R","oldPath":"c","isSubmodule":true,"additions":0,"deletions":2}],)"
         R"("unstaged":[{"path":"a","status":"M"}],"untracked":[{"path":"n","status":"?"}],)"
         R"("conflicts":[{"path":"x","status":"U"}],"ignored":[{"path":"i","status":"!"}],)"
         R"("merging":true,"rebasing":true,"cherryPicking":true,"reverting":true,)"
         R"("rebaseProgress":{"current":1,"total":3},"detached":true,"detachedName":"v1",)"
         R"("mergeTarget":"topic","rebaseTarget":"base",)"
         R"("submodules":[{"name":"n","path":"p","initialized":true,"branch":"dev","ahead":1,"behind":2,)"
         R"("changedCount":3,"conflictCount":4,"merging":true},)"
         R"({"name":"m","path":"q","initialized":false,"ahead":0,"behind":0,"changedCount":0,)"
         R"("conflictCount":0,"merging":false}],"hooksDetected":true})"},
        {record::to_json_text(status::GitStatus{}),
         R"({"isRepo":false,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[],"conflicts":[],)"
         R"("ignored":[],"merging":false,"rebasing":false,"cherryPicking":false,"reverting":false,)"
         R"("detached":false,"submodules":[],"hooksDetected":false})"},
        {record::to_json_text(submodule_list({{"off", "libs/off", "https://x/off"}, {"moved", "libs/moved", ""}},
                                             {{"2222", "libs/moved", true}})),
         R"([{"name":"off","path":"libs/off","url":"https://x/off","sha":"","initialized":false},)"
         R"({"name":"moved","path":"libs/moved","url":null,"sha":"2222","initialized":true}])"},
        {record::to_json_text(std::vector<NameStatusEntry>{{"a\tb", "R100"}, {"c", "M"}}),
         R"([{"path":"a\tb","status":"R100"},{"path":"c","status":"M"}])"},
        {record::to_json_text(std::vector<BlameEntry>{{1, 3, "abc", "Ann \"A\"", "<a@x>", -5, "fix"}}),
         R"([{"startLine":1,"endLine":3,"sha":"abc","author":"Ann \"A\"","authorEmail":"<a@x>",)"
         R"("authorTime":-5,"summary":"fix"}])"},
        {record::to_json_text(std::vector<RebaseEntry>{{"h1", "s\u00e9", "Ann", "2024-01-02T03:04:05+01:00"}}),
         R"([{"hash":"h1","subject":"s)"
         "\u00e9"
         R"(","authorName":"Ann","authorDate":"2024-01-02T03:04:05+01:00"}])"},
        {record::to_json_text(std::vector<RebaseEntry>{}), "[]"},
        {record::to_json_text(OperationResult{false, {"a.txt", "b"}}),
         R"({"success":false,"conflicts":["a.txt","b"]})"},
    };
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

// A name git hands over that is not UTF-8 is answered with replacement
// characters instead of failing the whole answer.
TEST(AnswerText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    status::GitStatus s;
    // 0xE9 opens a three-byte sequence in UTF-8, but a dot follows, so that one byte becomes EF BF
    // BD and the rest of the name survives.
    s.untracked.push_back({"caf\xe9.txt", "?"});
    const std::string text = record::to_json_text(s);
    EXPECT_NE(text.find(R"({"path":"caf)"
                        "\xef\xbf\xbd"
                        R"(.txt","status":"?"})"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kestrova::git
