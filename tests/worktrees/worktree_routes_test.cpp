/*
 * Drives the worktree routes of the whole application over HTTP, with real git repositories in
 * temporary folders. A POST answers at once with a record marked "creating"; a background task
 * then makes the worktree and sets the record to "ready" or "failed", so tests wait with finished
 * before they look at the folder. Results are checked in several places: the response, the live
 * settings, the saved file, the disk and git itself. Some tests write straight into the settings
 * to set up states that no request would give.
 */
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"
#include "support/pattern.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::worktrees {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::json_request;

// A project whose repository has a submodule, in the whole application.
class WorktreeRoutes : public testing::Test {
protected:
    WorktreeRoutes() {
        // The submodule is cloned from a local folder.
        env.set("GIT_CONFIG_COUNT", "1");
        // Git reads these numbered variables as extra configuration. Without this one, current
        // versions refuse to clone a submodule from a local path. They are set before the
        // application starts, so the git commands it runs inherit them.
        env.set("GIT_CONFIG_KEY_0", "protocol.file.allow");
        env.set("GIT_CONFIG_VALUE_0", "always");
        test::TestAppOptions options;
        app = std::make_unique<test::TestApp>(std::move(options));
        sub = test::init_repo(app->dir() / "sub");
        test::commit_file(sub, "lib.txt", "library\n");
        repo = test::init_repo(app->dir() / "main");
        test::commit_file(repo, "readme.txt", "main\n");
        // Gives the repository a second commit, so HEAD~1 is a state without the submodule.
        test::git(repo, {"submodule", "--quiet", "add", sub.string(), "vendor/sub"});
        test::git(repo, {"commit", "-q", "-m", "add submodule"});
        add_project("p1", repo);
        // The application's own folder is no repository, which makes this the project for the "Not
        // a git repository" cases.
        add_project("plain", app->dir());
    }

    void add_project(const std::string& id, const fs::path& path) {
        // The lambda captures by reference, which is fine because run_task waits for the coroutine
        // to finish.
        test::run_task([&]() -> Task<void> {
            auto doc = co_await app->state().settings->write();
            settings::SettingsProject project;
            project.id = id;
            project.name = id;
            project.path = path.string();
            doc->projects.push_back(project);
        });
    }

    test::HttpResponse create(const std::string& body, const std::string& project = "p1") {
        return app->client().send(json_request("POST", "/api/projects/" + project + "/worktrees", body));
    }

    // The record once its creation task has finished.
    std::optional<settings::SettingsProject> finished(const std::string& id) {
        // Stays empty if the record never appears or never leaves "creating", so callers that want
        // a clear failure assert on it first.
        std::optional<settings::SettingsProject> found;
        test::eventually([&] {
            for (const auto& p : app->live().projects)
                if (p.id == id && p.status != "creating") found = p;
            return found.has_value();
        });
        return found;
    }

    json list(const std::string& project = "p1") {
        auto res = app->client().get("/api/projects/" + project + "/worktrees");
        EXPECT_EQ(res.status, 200u);
        return json::parse(res.body);
    }

    // Declared first and so destroyed last: the variables are put back only after the application
    // has gone.
    test::ScopedEnv env;
    std::unique_ptr<test::TestApp> app;
    fs::path sub, repo;
};

TEST_F(WorktreeRoutes, CreatesAWorktreeWithItsSubmodulesInTheBackground) {
    // The blanks around the name must be gone from the record, the folder and the branch.
    auto res = create(R"({"name": "  feature  "})");
    ASSERT_EQ(res.status, 201u) << res.body;
    auto record = json::parse(res.body);
    EXPECT_EQ(record["name"], "feature");
    EXPECT_EQ(record["worktreeName"], "feature");
    EXPECT_EQ(record["parentProjectId"], "p1");
    // The answer comes before the work is done. An unset icon is written as null, but an unset
    // error has no key at all.
    EXPECT_EQ(record["status"], "creating");
    EXPECT_TRUE(record["icon"].is_null());
    EXPECT_FALSE(record.contains("error"));
    const fs::path folder = app->config_dir() / "worktrees" / "p1" / "feature";
    EXPECT_EQ(record["path"], folder.string());

    auto done = finished(record["id"]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "ready");
    EXPECT_FALSE(done->error) << *done->error;
    EXPECT_EQ(test::read_file(folder / "readme.txt"), "main\n");
    EXPECT_EQ(test::read_file(folder / "vendor/sub/lib.txt"), "library\n");
    // A new worktree gets a new branch, its name behind the prefix "kestrova/". Git's output keeps
    // its line break.
    EXPECT_EQ(test::git(folder, {"branch", "--show-current"}), "kestrova/feature\n");
    // The file is written after the live record changes.
    EXPECT_TRUE(test::eventually([&] { return app->saved()->projects.back().status == "ready"; }));
}

TEST_F(WorktreeRoutes, NamesFromBranchesAndGeneratedNames) {
    test::git(repo, {"branch", "feature/login"});
    auto on_branch = json::parse(create(R"({"existingBranch": "feature/login"})").body);
    EXPECT_EQ(on_branch["name"], "feature-login");
    ASSERT_EQ(finished(on_branch["id"])->status, "ready");
    // An existing branch is checked out under its own name, without the prefix.
    EXPECT_EQ(test::git(on_branch["path"].get<std::string>(), {"branch", "--show-current"}), "feature/login\n");

    // The derived name is taken now, so a generated one is used.
    auto again = create(R"({"existingBranch": "origin/feature/login"})");
    EXPECT_NE(json::parse(again.body)["name"], "feature-login");

    // A request with no body at all is accepted and treated as having no wishes.
    auto no_body = app->client().send({"POST", "/api/projects/p1/worktrees", {}, std::nullopt});
    ASSERT_EQ(no_body.status, 201u) << no_body.body;
    auto generated = json::parse(no_body.body);
    EXPECT_TRUE(test::matches(generated["name"].get<std::string>(), "[a-z]+-[a-z]+"));
    EXPECT_EQ(finished(generated["id"])->status, "ready");

    auto from_start = json::parse(create(R"({"name": "a/b", "startPoint": "HEAD~1"})").body);
    // The slash is kept, so this worktree lies one folder deeper than the others.
    EXPECT_EQ(from_start["path"], (app->config_dir() / "worktrees/p1/a/b").string());
    ASSERT_EQ(finished(from_start["id"])->status, "ready");
    EXPECT_FALSE(fs::exists(from_start["path"].get<std::string>() + "/.gitmodules")) << "started before the submodule";
}

TEST_F(WorktreeRoutes, RefusedRequests) {
    // Not waited for: the record alone reserves the name, whether or not its creation has
    // finished.
    ASSERT_EQ(create(R"({"name": "taken"})").status, 201u);
    struct Case {
        std::string project, body;
        unsigned status;
        std::string error;
    };
    // The cases also fix the order of the checks. Giving both fields is refused before the project
    // is looked up, and empty strings count as given. Then come values that git could take for
    // options, the unknown project, the folder without a repository (reported although "a b" is a
    // bad name too), the name rules and last the taken name. " -x" shows that blanks are trimmed
    // before the rules apply.
    const std::vector<Case> cases = {
        {"nope", R"({"startPoint": "", "existingBranch": ""})", 400,
         "Cannot specify both startPoint and existingBranch"},
        {"p1", R"({"startPoint": "--upload-pack=x"})", 400, "Cannot start with \"-\""},
        {"p1", R"({"existingBranch": "-b"})", 400, "Cannot start with \"-\""},
        {"nope", R"({"name": "x"})", 404, "Project not found"},
        {"plain", R"({"name": "a b"})", 400, "Not a git repository"},
        {"p1", R"({"name": ""})", 400, "Name cannot be empty"},
        {"p1", R"({"name": " -x"})", 400, "Cannot start with \"-\""},
        {"p1", R"({"name": "x.lock"})", 400, "Cannot end with \".lock\""},
        {"p1", R"({"name": "taken"})", 409, "A worktree with this name already exists"},
    };
    for (const auto& c : cases) {
        auto res = create(c.body, c.project);
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_EQ(res.body, json({{"error", c.error}}).dump()) << c.body;
    }
    // A null startPoint counts as absent.
    EXPECT_EQ(create(R"({"name": "Taken", "startPoint": null})").status, 201u) << "names are compared exactly";
}

TEST_F(WorktreeRoutes, FailedCreationUndoesItsFolder) {
    // The branch this worktree would create exists already, so git refuses and the task fails
    // after the 201 was sent.
    test::git(repo, {"branch", "kestrova/clash"});
    auto record = json::parse(create(R"({"name": "clash"})").body);
    auto done = finished(record["id"]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "failed");
    EXPECT_NE(done->error->find("already exists"), std::string::npos) << *done->error;
    EXPECT_FALSE(fs::exists(record["path"].get<std::string>()));

    // A folder that was there before is left as it was.
    const fs::path kept = app->config_dir() / "worktrees/p1/kept";
    // With something in it, the folder makes git refuse as well. Cleaning up may only remove what
    // the failed creation made itself.
    test::write_file(kept / "mine.txt", "keep me");
    auto over = json::parse(create(R"({"name": "kept"})").body);
    EXPECT_EQ(finished(over["id"])->status, "failed");
    EXPECT_EQ(test::read_file(kept / "mine.txt"), "keep me");
}

TEST_F(WorktreeRoutes, ASubmoduleThatCannotBeFetchedStillGivesAReadyWorktree) {
    // The fixture has cloned its submodule by now, so this affects just the git commands that
    // follow.
    env.set("GIT_CONFIG_VALUE_0", "never");
    auto record = json::parse(create(R"({"name": "nosub"})").body);
    auto done = finished(record["id"]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "ready");
    // Here a ready record carries an error: the worktree is usable, and the text is a warning
    // about the submodule.
    ASSERT_TRUE(done->error);
    EXPECT_TRUE(done->error->starts_with("Worktree created but submodule initialization failed: ")) << *done->error;
}

TEST_F(WorktreeRoutes, ListingDropsWorktreesThatVanished) {
    auto keep = json::parse(create(R"({"name": "keep"})").body);
    auto gone = json::parse(create(R"({"name": "gone"})").body);
    ASSERT_EQ(finished(keep["id"])->status, "ready");
    ASSERT_EQ(finished(gone["id"])->status, "ready");
    // Adds an open tab for the worktree about to vanish, and a record still being created that has
    // no folder.
    test::run_task([&]() -> Task<void> {
        auto doc = co_await app->state().settings->write();
        settings::SettingsSession tab;
        tab.id = "tab-1";
        tab.projectId = gone["id"];
        tab.title = "t";
        doc->sessions.push_back(tab);
        settings::SettingsProject creating;
        creating.id = "still-creating";
        creating.parentProjectId = "p1";
        creating.worktreeName = "later";
        creating.status = "creating";
        doc->projects.push_back(creating);
    });
    // Deleted behind the application's back, so git still lists the worktree until it is pruned.
    fs::remove_all(gone["path"].get<std::string>());

    auto listed = list();
    // Asking for the list is what cleans up. A record in "creating" is spared, since its folder
    // may simply not be there yet.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], keep["id"]);
    EXPECT_EQ(listed[1]["id"], "still-creating");
    // The tab of the dropped worktree goes with it.
    EXPECT_TRUE(app->live().sessions.empty());
    // Two projects from the fixture, the kept worktree and the one still being created.
    EXPECT_EQ(app->saved()->projects.size(), 4u);
    EXPECT_EQ(test::git(repo, {"worktree", "list"}).find("gone"), std::string::npos) << "pruned";

    EXPECT_EQ(list("plain"), json::array());
    auto unknown = app->client().get("/api/projects/nope/worktrees");
    EXPECT_EQ(unknown.status, 404u);
    // This route answers an unknown project with an empty body, unlike suggest-name, which sends
    // an error text.
    EXPECT_EQ(unknown.body, "");
}

TEST_F(WorktreeRoutes, ARepositoryThatCannotBeReadKeepsItsWorktrees) {
    auto record = json::parse(create(R"({"name": "kept"})").body);
    ASSERT_EQ(finished(record["id"])->status, "ready");
    fs::remove_all(record["path"].get<std::string>());
    // Git now fails on the repository. That says nothing about which worktrees exist, so the
    // record stays although its folder is gone.
    test::write_file(repo / ".git/config", "[[[ not a config");
    EXPECT_EQ(list().size(), 1u);
    fs::remove_all(repo);
    EXPECT_EQ(list(), json::array()) << "no repository at all: the children go";
}

TEST_F(WorktreeRoutes, SuggestsAFreeName) {
    auto res = app->client().get("/api/projects/p1/worktrees/suggest-name");
    ASSERT_EQ(res.status, 200u);
    EXPECT_TRUE(test::matches(json::parse(res.body)["name"].get<std::string>(), "[a-z]+-[a-z]+"));
    auto unknown = app->client().get("/api/projects/nope/worktrees/suggest-name");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"error":"Project not found"})");
}

TEST_F(WorktreeRoutes, RemovalTakesFolderBranchRecordAndTabs) {
    auto record = json::parse(create(R"({"name": "done"})").body);
    ASSERT_EQ(finished(record["id"])->status, "ready");
    const std::string folder = record["path"];
    // A commit that exists only on the worktree's branch, so git would not delete that branch
    // without force.
    test::commit_file(folder, "work.txt", "unmerged work\n");
    // Each tab's terminal carries the tab's id.
    auto& terminals = *app->state().terminal_manager;
    std::map<std::string, std::string> terminal_of;
    // One terminal belongs to the worktree and one to its parent, to show that removal touches
    // only the first. Both start in the main repository.
    for (const std::string& project : {record["id"].get<std::string>(), std::string("p1")}) {
        auto id = test::run_task(
            [&]() { return terminals.create_terminal(project, repo.string(), std::string("/bin/sh"), std::nullopt); });
        ASSERT_TRUE(id);
        terminal_of[project] = *id;
    }
    test::run_task([&]() -> Task<void> {
        auto doc = co_await app->state().settings->write();
        // The tab takes the terminal's id as its own, which is how removal finds the terminal to
        // end.
        for (const auto& [project, terminal] : terminal_of) {
            settings::SettingsSession tab;
            tab.id = terminal;
            tab.projectId = project;
            tab.title = "t";
            doc->sessions.push_back(tab);
        }
    });
    // The record exists but has another parent, so it counts as not found. With an unknown parent,
    // as below, the error speaks of the parent instead.
    auto wrong_parent = app->client().send(
        {"DELETE", "/api/projects/plain/worktrees/" + record["id"].get<std::string>(), {}, std::nullopt});
    EXPECT_EQ(wrong_parent.status, 404u);
    EXPECT_EQ(wrong_parent.body, R"({"error":"Worktree not found"})");
    auto no_parent = app->client().send({"DELETE", "/api/projects/nope/worktrees/x", {}, std::nullopt});
    EXPECT_EQ(no_parent.body, R"({"error":"Parent project not found"})");

    auto removed = app->client().send(
        {"DELETE",
         "/api/projects/p1/worktrees/" + record["id"].get<std::string>() + "?force_branch_delete=true",
         {},
         std::nullopt});
    EXPECT_EQ(removed.status, 204u);
    EXPECT_EQ(removed.body, "");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(test::git(repo, {"branch", "--list", "kestrova/done"}), "") << "forced: unmerged work goes too";
    const auto live = app->live();
    // The parent's tab is the one left.
    ASSERT_EQ(live.sessions.size(), 1u);
    EXPECT_EQ(live.sessions[0].projectId, "p1");
    EXPECT_FALSE(terminals.has_terminal(terminal_of[record["id"].get<std::string>()]));
    EXPECT_TRUE(terminals.has_terminal(terminal_of["p1"]));
    // The parent's shell is still running and has to be ended by the test.
    test::run_task([&]() { return terminals.kill_terminal(terminal_of["p1"]); });
    // Only the fixture's two projects remain.
    EXPECT_EQ(live.projects.size(), 2u);
}

TEST_F(WorktreeRoutes, UnforcedRemovalKeepsAnUnmergedBranch) {
    auto record = json::parse(create(R"({"name": "wip"})").body);
    ASSERT_EQ(finished(record["id"])->status, "ready");
    test::commit_file(record["path"].get<std::string>(), "work.txt", "unmerged work\n");
    // The same request without force_branch_delete. It still succeeds and removes the record, but
    // the branch stays so that the commit is not lost.
    auto removed = app->client().send(
        {"DELETE", "/api/projects/p1/worktrees/" + record["id"].get<std::string>(), {}, std::nullopt});
    EXPECT_EQ(removed.status, 204u);
    EXPECT_NE(test::git(repo, {"branch", "--list", "kestrova/wip"}), "");
    EXPECT_EQ(app->live().projects.size(), 2u);
}

}  // namespace
}  // namespace kestrova::worktrees
