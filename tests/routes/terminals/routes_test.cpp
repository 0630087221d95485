/*
 * Tests the routes that create, list, restart and delete terminals, open folders as projects and
 * take images, mostly over HTTP against a whole application. The fixture reaches into the same
 * application to change its settings or look at its terminal manager, so a test can prepare a
 * state and then see it through a route, or the other way round. Where a test needs its own shell,
 * worktree root or image folder, it calls the route's function directly through run_task.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "routes/terminals/terminals.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/pattern.hpp"
#include "support/test_app.hpp"
#include "support/ws_client.hpp"
#include "terminal/fixture.hpp"
#include "terminal/image_store.hpp"

namespace kestrova::test {
namespace {

using nlohmann::json;

// The whole application on a test server, with a manager of short slow-start times.
class RoutesTest : public ::testing::Test {
protected:
    // No body and an empty body are different requests: the default sends none, while "" is passed
    // on as a body of length zero. No Content-Type is added here.
    HttpResponse post(const std::string& target, std::optional<std::string> body = std::nullopt,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        return client.send({"POST", target, std::move(headers), std::move(body)});
    }
    HttpResponse del(const std::string& target) { return client.send({"DELETE", target, {}, std::nullopt}); }

    terminal::TerminalManager& manager() { return *app.state().terminal_manager; }

    // Changes the live settings document.
    template <typename F>
    void edit_settings(F change) {
        // The lambda may capture by reference because run_task returns only when the coroutine has
        // finished. `doc` holds the write access until then, so `change` runs under it.
        run_task([&]() -> Task<void> {
            auto doc = co_await app.state().settings->write();
            change(*doc);
        });
    }
    settings::AppSettings settings_now() {
        // Returns a copy of the document, which stays valid after the read access has ended and
        // does not follow later changes.
        return run_task([&]() -> Task<settings::AppSettings> { co_return *co_await app.state().settings->read(); });
    }
    std::string add_project(const std::string& path, std::optional<std::string> parent = std::nullopt) {
        settings::SettingsProject project;
        // The number of projects makes the id: "p0" for the first, "p1" for the second. That is
        // unique as long as a test adds projects and removes none.
        project.id = "p" + std::to_string(settings_now().projects.size());
        project.path = path;
        project.name = "x";
        // Differs from the 0 that a newly opened folder gets, so a test can see whether older
        // records were left alone.
        project.sortOrder = 5;
        project.parentProjectId = parent;
        edit_settings([&](settings::AppSettings& doc) { doc.projects.push_back(project); });
        return project.id;
    }

    // Uses EXPECT because ASSERT works only in functions that return void. After a failure the id
    // is empty and the test goes on with it.
    std::string start(const std::string& program, std::vector<std::string> args) {
        auto id = run_task([&]() { return manager().create_terminal("proj", "/", program, args); });
        EXPECT_TRUE(id);
        return id.value_or("");
    }

    // The prepare hook puts a manager with slow-start times of one and two seconds into the state.
    TestApp app{{.prepare =
                     [](AppState& state) {
        terminal::ManagerOptions options;
        options.slow_start = {1s, 2s};
        state.terminal_manager = std::make_shared<terminal::TerminalManager>(options);
                 },
                 .web_client = [](http::Request&) -> Task<http::Response> { co_return http::text(404, "no page"); }}};
    // Declared after `app`, which has to be running before it can hand out a client.
    HttpClient client = app.client();
};

TEST_F(RoutesTest, EachGlobalTerminalIsNew) {
    auto first = post("/api/terminals", R"({"rows":40})", {{"Content-Type", "application/json"}});
    ASSERT_EQ(first.status, 201u) << first.body;
    EXPECT_EQ(first.header("content-type"), "application/json");
    std::string id = json::parse(first.body)["id"];
    EXPECT_TRUE(matches(id, uuid_v4_pattern));
    // Rebuilding the body from the id shows that it holds that key alone and no white space.
    EXPECT_EQ(first.body, R"({"id":")" + id + R"("})");
    // Sent without a body, which is accepted just like the partial size in the first request.
    auto second = post("/api/terminals");
    ASSERT_EQ(second.status, 201u);
    EXPECT_NE(json::parse(second.body)["id"], id);
    // Terminals that belong to no project are listed under this reserved id.
    auto list = json::parse(client.get("/api/projects/__global__/terminals").body);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(RoutesTest, GlobalTerminalGetsTheHelperFunction) {
    // Called directly so that the shell can be given, without changing the application's settings.
    auto answer = run_task([&]() -> Task<http::Response> {
        routes::terminals::TerminalSettings settings;
        settings.shell = "/bin/sh";
        co_return co_await routes::terminals::create_terminal(manager(), settings);
    });
    ASSERT_EQ(answer.status, 201u);
    std::string id = json::parse(answer.body_text())["id"];
    // Looked up once, without polling: the clear sequence must already be in the scrollback when
    // the answer arrives.
    EXPECT_NE(manager().subscribe_output(id)->scrollback.find("\x1b[H\x1b[2J"), std::string::npos)
        << "the answer waits for the helper's screen clear";

    WsClient socket(app.port(), "/api/terminals/" + id + "/ws");
    std::string output;
    // `output` is kept between calls, so text that came in with an earlier message still counts.
    // False means that no further message came, by time-out or because the socket closed.
    auto read_output = [&](const std::string& needle) {
        while (output.find(needle) == std::string::npos) {
            auto text = socket.read(patience);
            if (!text) return false;
            auto message = json::parse(*text);
            if (message["type"] == "output") output += message["data"].get<std::string>();
        }
        return true;
    };
    // The needle below does not occur in the typed line, so the echo of the input cannot satisfy
    // the search; the helper must have run.
    socket.send_text(json{{"type", "input"}, {"data", "kestrova /tmp\r"}}.dump());
    EXPECT_TRUE(read_output("__KESTROVA_OPEN__:/tmp\r\n")) << output;
    EXPECT_EQ(output.find("kestrova()"), std::string::npos) << "the replay starts after the helper's screen clear";
    socket.send_text(json{{"type", "input"}, {"data", "kestrova /no/such/folder\r"}}.dump());
    EXPECT_TRUE(read_output("kestrova: path not found: /no/such/folder\r\n")) << output;
}

TEST_F(RoutesTest, ProjectTerminalsStartInTheProjectFolderOrTheGivenOne) {
    auto missing = post("/api/projects/nope/terminals");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "Project not found");
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    // Listing an unknown project gives an empty array, whereas creating a terminal in it is a 404.
    EXPECT_EQ(client.get("/api/projects/nope/terminals").body, "[]");

    TempDir folder;
    auto id = add_project(folder.path().string());
    // Changed in the live document, so it holds for the next terminal without a restart of the
    // application.
    edit_settings([](settings::AppSettings& doc) { doc.terminalShell = "/bin/sh"; });
    const std::string target = "/api/projects/" + id + "/terminals";
    // Key order and the compact form are part of the answer.
    auto shell_info = [&](HttpResponse answer) {
        // Parsing into ordered JSON keeps the order of the keys, so dumping it again gives the
        // same bytes only if the answer was compact.
        EXPECT_EQ(answer.status, 201u) << answer.body;
        auto body = nlohmann::ordered_json::parse(answer.body);
        EXPECT_TRUE(matches(body["id"].get<std::string>(), uuid_v4_pattern));
        EXPECT_EQ(answer.body, body.dump());
        EXPECT_EQ(body.begin().key(), "id");
        return body["shellInfo"];
    };
    const nlohmann::ordered_json in_project{
        {"shell", "/bin/sh"}, {"args", json::array()}, {"cwd", folder.path().string()}};
    // No body, an empty object and a null cwd all mean the project folder.
    EXPECT_EQ(shell_info(post(target)), in_project);
    EXPECT_EQ(shell_info(post(target, "{}", {{"Content-Type", "application/json"}})), in_project);
    EXPECT_EQ(shell_info(post(target, R"({"cwd":null})", {{"Content-Type", "application/json"}})), in_project);
    auto elsewhere = shell_info(post(target, R"({"cwd":"/tmp"})", {{"Content-Type", "application/json"}}));
    EXPECT_EQ(elsewhere["cwd"], "/tmp");
    // Three terminals in the project folder and the one in /tmp, which still belongs to this
    // project.
    EXPECT_EQ(json::parse(client.get(target).body).size(), 4u);

    // A wrong content type is 415. A cwd that is not a string is 422, and so is a repeated key:
    // neither value wins.
    EXPECT_EQ(post(target, "{}", {{"Content-Type", "text/plain"}}).status, 415u);
    EXPECT_EQ(post(target, R"({"cwd":1})", {{"Content-Type", "application/json"}}).status, 422u);
    EXPECT_EQ(post(target, R"({"cwd":"/a","cwd":"/b"})", {{"Content-Type", "application/json"}}).status, 422u);
    // The folder is not checked beforehand; the failure to start the process comes back with the
    // text of the system error.
    auto bad_cwd = post(target, R"({"cwd":"/no/such/folder"})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(bad_cwd.status, 500u);
    EXPECT_EQ(bad_cwd.body, "Failed to spawn process: No such file or directory (os error 2)");

    // Without a configured shell one is detected, and the answer shows this marker where the
    // configured shell would stand.
    edit_settings([](settings::AppSettings& doc) { doc.terminalShell.reset(); });
    auto detected = shell_info(post(target));
    EXPECT_EQ(detected["shell"], "(auto-detect)");
}

TEST_F(RoutesTest, OpeningAFolderAddsOrFindsItsProject) {
    TempDir folder;
    auto existing = add_project("/srv/other");
    auto missing = post("/api/open-project-from-path", R"({"path":"/no/such/folder"})",
                        {{"Content-Type", "application/json"}});
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, R"({"error":"Path is not an existing directory"})");
    // The path exists but is a file, which is refused like a missing one.
    write_file(folder / "file", "x");
    EXPECT_EQ(post("/api/open-project-from-path", json{{"path", (folder / "file").string()}}.dump(),
                   {{"Content-Type", "application/json"}})
                  .status,
              400u);

    // The trailing slash is kept in the stored path, yet the name is still taken from the last
    // folder, "proj".
    const std::string path = (folder.path() / "proj").string() + "/";
    std::filesystem::create_directory(folder.path() / "proj");
    auto added = post("/api/open-project-from-path", json{{"path", path}}.dump(),
                      {{"Content-Type", "application/json"}});
    ASSERT_EQ(added.status, 201u) << added.body;
    auto record = json::parse(added.body);
    EXPECT_EQ(record["path"], path);
    EXPECT_EQ(record["name"], "proj");
    EXPECT_EQ(record["sortOrder"], 0);
    EXPECT_EQ(record["createdAt"], record["lastOpened"]);
    auto doc = settings_now();
    ASSERT_EQ(doc.projects.size(), 2u);
    EXPECT_EQ(doc.projects[0].sortOrder, 5) << "other records keep their place";
    // The record must be in the settings file by the time the answer arrives, not just in memory.
    EXPECT_NE(read_file(app.settings_file()).find(record["id"].get<std::string>()), std::string::npos);

    auto again = post("/api/open-project-from-path", json{{"path", path}}.dump(),
                      {{"Content-Type", "application/json"}});
    // 200 in place of 201 marks a project that was found. The whole record is equal, so opening it
    // again does not change lastOpened.
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(json::parse(again.body), record);
    auto without_slash = post("/api/open-project-from-path", json{{"path", path.substr(0, path.size() - 1)}}.dump(),
                              {{"Content-Type", "application/json"}});
    EXPECT_EQ(without_slash.status, 201u) << "another text is another project";
    EXPECT_EQ(settings_now().projects.size(), 3u);
    (void)existing;
}

TEST_F(RoutesTest, OpeningAWorktreeFolderFindsItsChildProject) {
    TempDir worktrees;
    std::filesystem::create_directories(worktrees.path() / "child" / "sub");
    // The parent id is what makes this a child project; no project with that id exists in the
    // document.
    auto child = add_project((worktrees.path() / "child").string(), "parent");
    auto open = [&](const std::string& path) {
        return run_task([&]() -> Task<http::Response> {
            co_return co_await routes::terminals::open_project_from_path(*app.state().settings, path, worktrees.path());
        });
    };
    // "child/sub/.." leads to the child's folder, so the project is found although the text
    // differs from the stored path. The sub folder must exist for the path to resolve.
    auto found = open((worktrees.path() / "child" / "sub" / "..").string());
    EXPECT_EQ(found.status, 200u);
    EXPECT_EQ(json::parse(found.body_text())["id"], child);
    EXPECT_EQ(settings_now().projects.size(), 1u);
    EXPECT_EQ(open((worktrees.path() / "child" / "sub").string()).status, 201u) << "a subfolder is a new project";
    // The root has no last folder to take a name from, so the path itself becomes the name.
    EXPECT_EQ(open("/").status, 201u);
    EXPECT_EQ(settings_now().projects.back().name, "/");
}

TEST_F(RoutesTest, ListDeleteAndRestart) {
    auto id = start("/bin/sh", {"-c", "exit 3"});
    // The exit is noticed some time after the start, and the listing below depends on it. The
    // result is not checked here, since the comparison that follows would fail as well.
    eventually([&] { return manager().exit_status(id)->exited; }, patience);
    auto list = client.get("/api/projects/proj/terminals");
    EXPECT_EQ(list.body, R"([{"id":")" + id + R"(","wsClients":0,"exited":true,"exitCode":3}])");

    // Sleeps far longer than the test takes, so it is surely still running when the restart is
    // refused.
    auto running = start("/bin/sh", {"-c", "sleep 1000"});
    auto refused = post("/api/terminals/" + running + "/restart");
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, "Terminal not exited: " + running);
    EXPECT_EQ(post("/api/terminals/nope/restart").status, 404u);
    auto restarted = post("/api/terminals/" + id + "/restart");
    EXPECT_EQ(restarted.status, 200u);
    EXPECT_EQ(restarted.body, "");

    auto gone = del("/api/terminals/" + running);
    EXPECT_EQ(gone.status, 204u);
    EXPECT_EQ(gone.body, "");
    // The first delete removed the running terminal at once, so the second no longer finds it.
    auto again = del("/api/terminals/" + running);
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.body, "Terminal not found: " + running);
    EXPECT_EQ(again.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(RoutesTest, PastedImagesWaitInTheTerminal) {
    auto id = start("/bin/sh", {"-c", "sleep 1000"});
    // The id is unknown as well, so the 400 shows that the body is checked before the terminal is
    // looked up.
    auto empty = post("/api/terminals/nope/paste-image", "");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, "Empty image body");
    auto unknown = post("/api/terminals/nope/paste-image", "PNG");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, "Terminal not found: nope");
    EXPECT_EQ(post("/api/terminals/" + id + "/paste-image", "first").status, 204u);
    EXPECT_EQ(post("/api/terminals/" + id + "/paste-image", "second", {{"Content-Type", "image/png"}}).status, 204u);
    // One image waits at a time: "second" has replaced "first". Taking it empties the slot, which
    // the check after the oversized upload relies on.
    EXPECT_EQ(manager().find(id)->run.pending_image->take(), "second");

    // One byte more than 2 MiB. The refused image must not be left waiting in the terminal.
    auto too_big = post("/api/terminals/" + id + "/paste-image", std::string(2 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(too_big.status, 413u);
    EXPECT_FALSE(manager().find(id)->run.pending_image->waiting());
}

TEST_F(RoutesTest, TemporaryImagesArePrivateFiles) {
    TempDir tmp;
    // Not created here: the first save has to make it, with the private mode checked after the
    // loop.
    auto folder = tmp.path() / "images";
    // Captures `folder` by reference, so assigning another path further down redirects the later
    // saves.
    auto save = [&](std::optional<std::string> type, std::string body) {
        auto req = http::Request::make("POST", "/api/save-temp-image", std::move(body));
        if (type) req.headers.set("content-type", *type);
        return run_task([&]() { return routes::terminals::save_temp_image(req, folder); });
    };
    // The type is compared exactly: "IMAGE/JPEG" is not recognised and falls back to png, as does
    // a request without a type.
    struct Case {
        std::optional<std::string> type;
        std::string extension;
    } cases[] = {
        {"image/png", "png"},  {"image/png; charset=x", "png"}, {"IMAGE/JPEG", "png"},
        {"image/jpeg", "jpg"}, {"image/webp", "webp"},          {"image/gif", "gif"},
        {std::nullopt, "png"},
    };
    for (const auto& c : cases) {
        auto answer = save(c.type, "bytes");
        ASSERT_EQ(answer.status, 200u) << answer.body_text();
        std::filesystem::path path = json::parse(answer.body_text())["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_TRUE(matches(path.stem().string(), uuid_v4_pattern));
        EXPECT_EQ(path.extension(), "." + c.extension) << c.type.value_or("(none)");
        EXPECT_EQ(read_file(path), "bytes");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type. Only the owner may read and
        // write the image.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(save("image/png", "").status, 400u);

    // A folder that others can reach into, or a link in its place, is refused.
    auto open_folder = tmp.path() / "open";
    // The mode is set in a second step, because the umask would take bits away from a mode given
    // on creation.
    std::filesystem::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    folder = open_folder;
    EXPECT_EQ(save("image/png", "x").status, 500u);
    // The link leads to the private folder that accepted the earlier saves, so the link itself is
    // the only reason for the refusal.
    std::filesystem::create_directory_symlink(tmp.path() / "images", tmp.path() / "link");
    folder = tmp.path() / "link";
    auto linked = save("image/png", "x");
    EXPECT_EQ(linked.status, 500u);
    EXPECT_EQ(linked.body_text(), "Not a directory (os error 20)");
    // The effective user id in the name gives each user a separate folder.
    EXPECT_EQ(terminal::temp_image_folder().filename(), "kestrova-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace kestrova::test
