/*
 * Fixes the JSON text of the watch events. Sample values are paired with the text expected for
 * them, and every pair is run through both serializers: the one that returns text and the one that
 * returns a JSON document.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/watch/events.hpp"
#include "record/api.hpp"

namespace kestrova::git_watcher {
namespace {

// The events exactly as the stream sends them.
TEST(EventText, EachKindByteForByte) {
    git::status::GitStatus status;
    status.is_repo = true;
    status.branch = "main";
    // The unset optional, like the false flag after it, leaves no key in the text.
    status.unstaged.push_back({"a", "M", std::nullopt, false, 1, 0});
    // Used twice below, since a submodule's event nests the same status one level deeper.
    const std::string status_text =
        R"({"isRepo":true,"branch":"main","ahead":0,"behind":0,"staged":[],)"
        R"("unstaged":[{"path":"a","status":"M","additions":1,"deletions":0}],"untracked":[],"conflicts":[],)"
        R"("ignored":[],"merging":false,"rebasing":false,"cherryPicking":false,"reverting":false,)"
        R"("detached":false,"submodules":[],"hooksDetected":false})";
    // One branch has its optional fields set and the other does not: absent values drop their
    // keys, so `topic` shows no date, upstream or counts, while `main` still shows a behind count
    // of 0.
    git::BranchEntry tracked{"main", false, true, "2024-01-01 10:00:00 +0000", "origin/main", 2, 0};
    git::BranchEntry plain{"topic", false, false};

    const std::vector<std::pair<GitWatchEvent, std::string>> cases{
        {event::Status{status}, R"({"type":"status","data":)" + status_text + "}"},
        {event::Branches{{tracked, plain}},
         R"({"type":"branches","data":[{"name":"main","isRemote":false,"isCurrent":true,)"
         R"("lastCommitDate":"2024-01-01 10:00:00 +0000","upstream":"origin/main","ahead":2,"behind":0},)"
         R"({"name":"topic","isRemote":false,"isCurrent":false}]})"},
        {event::Branches{}, R"({"type":"branches","data":[]})"},
        {event::LastCommit{git::CommitEntry{
             "abc", "ab", "fix \"x\"", "Ann", "2024-01-01T10:00:00+00:00", {"HEAD -> main", "tag: 1.0"}}},
         R"({"type":"last_commit","data":{"hash":"abc","shortHash":"ab","message":"fix \"x\"","author":"Ann",)"
         R"("date":"2024-01-01T10:00:00+00:00","refs":["HEAD -> main","tag: 1.0"]}})"},
        {event::LastCommit{}, R"({"type":"last_commit","data":null})"},
        {event::SubmoduleStatus{"libs/a", status},
         R"({"type":"submodule_status","data":{"path":"libs/a","status":)" + status_text + "}}"},
        {event::WatchWarning{"line\nbreak"}, R"({"type":"watch_warning","data":{"message":"line\nbreak"}})"},
    };
    for (const auto& [event, expected] : cases) {
        EXPECT_EQ(record::to_json_text(event), expected);
        // Comparing dumped text and not parsed values also pins the order of the keys.
        EXPECT_EQ(to_json(event).dump(), expected) << "the document form is the same answer";
    }
}

}  // namespace
}  // namespace kestrova::git_watcher
