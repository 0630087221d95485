// The task routes over HTTP: the project list, one file's tasks with the path
// checks, and starting a task in a terminal (a recorded one, and a real one).

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "routes/tasks/register.hpp"
#include "settings/app_settings.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

// What the recorded terminal was asked to do.
struct TerminalLog {
    // Taken by add() for each append. The tests read `calls` without it, but only once the
    // response that caused the calls has come back.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

class TasksApi : public ::testing::Test {
protected:
    // The members below are built before this body runs, so tmp_ already has its folder when
    // project() is used here.
    TasksApi() {
        fs::create_directories(project());
        auto ctx = std::make_shared<routes::tasks::TasksContext>();
        // The folder is copied into the lambda, so the lookup does not reach back into the
        // fixture. Only "p1" is known; another id gets the 404 whose text the tests compare.
        ctx->project_dir =
            [folder = project().string()](std::string id) -> Task<std::expected<std::string, http::Response>> {
            if (id == "p1") co_return folder;
            co_return std::unexpected(http::error(404, "Project not found"));
        };
        // The log is captured as a shared pointer, so both callbacks and the fixture write to and
        // read from the same record. The fixed answer "t-1" lets a test see that the later write
        // uses the id returned here.
        ctx->create_terminal = [log = log_](
                                   std::string project_id,
                                   std::string cwd) -> Task<std::expected<std::string, terminal::TerminalError>> {
            log->add("create " + project_id + " " + cwd);
            co_return std::string("t-1");
        };
        ctx->write_terminal = [log = log_](std::string id,
                                           std::string bytes) -> Task<std::expected<void, terminal::TerminalError>> {
            log->add("write " + id + " " + bytes);
            co_return std::expected<void, terminal::TerminalError>{};
        };
        // One millisecond is enough, since the recorded terminal has no shell that needs time to
        // start.
        ctx->shell_start_wait = std::chrono::milliseconds(1);
        http::Router router;
        routes::tasks::add_tasks_routes(router, ctx);
        // The server must exist before the client, which needs its port.
        server_ = std::make_unique<TestServer>(std::move(router).handler());
        client_ = std::make_unique<HttpClient>(server_->port());
    }
    fs::path project() const { return tmp_.path() / "proj"; }
    fs::path outside() const { return tmp_.path() / "out"; }
    // A sibling folder whose name begins with the project folder's name.
    fs::path tmp_path_sibling() const { return project().string() + "-sibling"; }
    void write(const std::string& rel, std::string_view text) { write_file(project() / rel, text); }
    HttpResponse post(const std::string& target, std::string json) {
        return client_->send(json_request("POST", target, std::move(json)));
    }
    // Parses without exceptions: a body that is not JSON gives a discarded value, which is no
    // object. The raw body then comes back in angle brackets, so a failed comparison shows what
    // was really answered.
    static std::string error_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<" + r.body + ">";
    }
    std::shared_ptr<TerminalLog> log_ = std::make_shared<TerminalLog>();

private:
    // Members are destroyed in reverse order: first the client, then the server, then the folder
    // whose files the routes read.
    TempDir tmp_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;

protected:
    HttpClient& client() { return *client_; }
};

TEST_F(TasksApi, ListAnswersOneGroupPerFile) {
    EXPECT_EQ(client().get("/api/projects/p1/tasks").body, R"({"groups":[]})");
    // A package.json without scripts still gets a group, with an empty task list. The workspace
    // file covers the folder of the Makefile and gets no group of its own.
    write("package.json", R"({"name":"x"})");
    write("packages/api/Makefile", "test:\n");
    write("pnpm-workspace.yaml", "packages:\n  - packages/*\n");
    auto r = client().get("/api/projects/p1/tasks");
    ASSERT_EQ(r.status, 200u);
    // Comparing the whole text also fixes the order of the groups and keys. The cwd of the
    // Makefile's group is packages/api, so its command can name the file without a folder.
    EXPECT_EQ(r.body, R"({"groups":[{"file":"package.json","fileKind":"package.json","cwd":")" + project().string() +
                          R"(","tasks":[]},{"file":"packages/api/Makefile","fileKind":"makefile","cwd":")" +
                          (project() / "packages/api").string() +
                          R"(","tasks":[{"name":"test","command":"make -f Makefile test","line":1}]}]})");
    EXPECT_EQ(error_of(client().get("/api/projects/nope/tasks")), "Project not found");
}

TEST_F(TasksApi, DiscoverChecksThePathThenPicksTheDetectorByName) {
    // The capitals show that the detector is picked without regard to case, and the yarn.lock
    // beside the file turns the command into "yarn run build".
    write("Package.JSON", R"({"scripts":{"build":"x"}})");
    write("yarn.lock", "");
    write("README.md", "x");
    fs::create_directories(outside());
    write_file(outside() / "package.json", R"({"scripts":{"x":"y"}})");
    // By its text "link/package.json" lies in the project; only resolving the link shows that the
    // file is outside.
    fs::create_directory_symlink(outside(), project() / "link");
    // `answer` is the whole body for status 200 and just the error text for the others.
    struct Case {
        std::string file;
        unsigned status;
        std::string answer;
    } cases[] = {
        {"Package.JSON", 200, R"({"tasks":[{"name":"build","command":"yarn run build","line":1}]})"},
        {"README.md", 200, R"({"tasks":[]})"},
        {"", 200, R"({"tasks":[]})"},
        {"sub/../package.json", 400, "Path outside project directory"},
        {"x..y.py", 400, "Path outside project directory"},
        {"missing.py", 404, "File not found"},
        {outside().string() + "/package.json", 400, "Path outside project directory"},
        {"link/package.json", 400, "Path outside project directory"},
    };
    // "x..y.py" does not exist, yet it gets 400 and not 404: two dots anywhere in the name are
    // refused before the file is looked for. An empty name is no error and has no tasks.
    for (const auto& c : cases) {
        auto r = post("/api/projects/p1/tasks/discover", nlohmann::json{{"file", c.file}}.dump());
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.status == 200 ? r.body : error_of(r), c.answer) << c.file;
    }
    // "a..b" alone would be refused for its dots, so this answer shows that the project is looked
    // up first.
    EXPECT_EQ(error_of(post("/api/projects/nope/tasks/discover", R"({"file":"a..b"})")), "Project not found");
    EXPECT_EQ(post("/api/projects/p1/tasks/discover", "{}").status, 422u);
}

TEST_F(TasksApi, SpawnChecksTheFolderThenTypesTheCommand) {
    fs::create_directories(project() / "sub");
    // "proj-sibling" begins with the text of "proj", so a bare prefix comparison would take it for
    // a folder inside the project.
    fs::create_directories(tmp_path_sibling());
    write("file.txt", "");
    struct Case {
        std::string cwd;
        std::string error;
    } refused[] = {
        {(project() / "file.txt").string(), "cwd does not exist or is not a directory"},
        {(project() / "nope").string(), "cwd does not exist or is not a directory"},
        {project().parent_path().string(), "cwd outside project directory"},
        {tmp_path_sibling().string(), "cwd outside project directory"},
    };
    // file.txt lies inside the project and is refused for not being a directory; the last two
    // folders exist and are refused for where they are.
    for (const auto& c : refused) {
        auto r = post("/api/projects/p1/tasks/spawn", nlohmann::json{{"command", "x"}, {"cwd", c.cwd}}.dump());
        EXPECT_EQ(r.status, 400u) << c.cwd;
        EXPECT_EQ(error_of(r), c.error) << c.cwd;
    }
    EXPECT_TRUE(log_->calls.empty());

    const std::string cwd = (project() / "sub").string();
    auto r = post("/api/projects/p1/tasks/spawn", nlohmann::json{{"command", "npm run build"}, {"cwd", cwd}}.dump());
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"terminalId":"t-1"})");
    // The terminal is created in the requested folder first, then its id receives the command. ";
    // exit" ends the shell once the command is done, and the carriage return acts as the Enter
    // key.
    EXPECT_EQ(log_->calls, (std::vector<std::string>{"create p1 " + cwd, "write t-1 npm run build; exit\r"}));
}

TEST(TaskSpawn, RunsTheCommandInARealTerminalOfTheProject) {
    // Set before the app is built, so the terminal does not depend on the login shell of whoever
    // runs the test.
    ScopedEnv shell("SHELL", "/bin/sh");
    TempDir tmp;
    settings::AppSettings document = settings::default_settings();
    settings::SettingsProject project;
    project.id = "p1";
    project.name = "p1";
    project.path = tmp.path().string();
    document.projects.push_back(project);
    TestApp app({.document = std::move(document)});
    // The folder has to exist beforehand, or the route would refuse the cwd with 400.
    fs::create_directories(tmp.path() / "pkg");
    auto r = app.client().send(
        json_request("POST", "/api/projects/p1/tasks/spawn",
                     nlohmann::json{{"command", "echo ran > marker"}, {"cwd", (tmp.path() / "pkg").string()}}.dump()));
    ASSERT_EQ(r.status, 200u) << r.body;
    auto id = nlohmann::json::parse(r.body)["terminalId"].get<std::string>();
    // The text form of a UUID has 32 hex digits and 4 dashes.
    EXPECT_EQ(id.size(), 36u);
    // The answer does not wait for the command, hence the polling. The shell creates the file
    // before echo writes to it, so existence alone is not enough. The relative name puts the
    // marker in pkg only if the shell started there.
    EXPECT_TRUE(eventually(
        [&] { return fs::exists(tmp.path() / "pkg/marker") && read_file(tmp.path() / "pkg/marker") == "ran\n"; }));
}

}  // namespace
