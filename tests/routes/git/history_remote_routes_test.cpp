#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "history_fixture.hpp"

#include "http/router.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace kestrova::routes::git::test {
namespace {

namespace fs = std::filesystem;
using kestrova::test::git;

// A loopback TCP socket; listening ones take connections into the backlog
// and never answer.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (listening) {
            ::listen(fd_, 16);
        } else {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

// `git daemon` serving the folder `base` on a loopback port, ended with the test.
class GitDaemon {
public:
    explicit GitDaemon(const fs::path& base) {
        port_ = LoopbackSocket(false).port();
        platform::ProcessSpec spec;
        spec.program = "git";
        spec.args = {"daemon",
                     "--reuseaddr",
                     "--export-all",
                     "--informative-errors",
                     "--base-path=" + base.string(),
                     "--listen=127.0.0.1",
                     "--port=" + std::to_string(port_),
                     base.string()};
        auto started = platform::spawn(spec);
        EXPECT_TRUE(started.has_value());
        if (started) process_.emplace(std::move(*started));
        EXPECT_TRUE(kestrova::test::eventually([&] { return accepts_connections(port_); }));
    }
    ~GitDaemon() {
        if (process_) process_->terminate_group(std::chrono::seconds(2));
    }
    std::string url(const std::string& name) const { return "git://127.0.0.1:" + std::to_string(port_) + "/" + name; }

private:
    std::uint16_t port_ = 0;
    std::optional<platform::Process> process_;
};

// Runs a program to its end; true when it exits 0.
bool run_program(std::string program, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    auto child = platform::spawn(spec);
    if (!child) return false;
    auto status = child->wait_for(std::chrono::seconds(60));
    return status && status->success();
}

// An sshd on a loopback port with a throwaway host key, taking no key and no
// password, so every client is refused after the key exchange.
class SshServer {
public:
    explicit SshServer(const fs::path& dir) {
        fs::create_directories(dir);
        const fs::path key = dir / "host_key";
        if (!run_program("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()})) return;
        port_ = LoopbackSocket(false).port();
        kestrova::test::write_file(dir / "sshd_config",
                                   "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " +
                                       key.string() +
                                       "\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                                       "KbdInteractiveAuthentication no\nAuthorizedKeysFile none\nStrictModes no\n");
        // sshd insists on its privilege separation folder, which only the service's start-up makes.
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        platform::ProcessSpec spec;
        spec.program = "/usr/sbin/sshd";
        spec.args = {"-D", "-e", "-f", (dir / "sshd_config").string()};
        auto started = platform::spawn(spec);
        if (!started) return;
        process_.emplace(std::move(*started));
        ready_ = kestrova::test::eventually([&] { return accepts_connections(port_); }, std::chrono::seconds(20));
    }
    ~SshServer() {
        if (process_) process_->terminate_group(std::chrono::seconds(2));
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    bool ready_ = false;
    std::optional<platform::Process> process_;
};

// repo_ with one commit, pushed to a bare remote, and a second clone of it.
class RemoteRoutes : public HistoryRoutes {
protected:
    RemoteRoutes() {
        commit_at(repo_, 0, "a.txt", "a\n", "root");
        git(tmp_.path(), {"init", "-q", "--bare", "-b", "main", bare_.string()});
        git(repo_, {"remote", "add", "origin", bare_.string()});
        git(repo_, {"push", "-q", "-u", "origin", "main"});
        git(tmp_.path(), {"clone", "-q", bare_.string(), other_.string()});
    }
    void push_from_other(int minute, const std::string& name, const std::string& content) {
        commit_at(other_, minute, name, content, "other " + name);
        git(other_, {"push", "-q", "origin", "main"});
    }

    fs::path bare_ = tmp_ / "remote.git";
    fs::path other_ = tmp_ / "other";
};

TEST_F(HistoryRoutes, RemotesAreListedAddedRenamedAndRemoved) {
    EXPECT_EQ(get("/api/projects/p1/git/remotes").body, R"({"remotes":[]})");
    const std::string remotes = "/api/projects/p1/git/remotes";
    EXPECT_EQ(post(remotes, R"({"name":"origin","url":"/srv/a.git"})").body, R"({"success":true})");
    git(repo_, {"remote", "set-url", "--push", "origin", "/srv/push.git"});
    EXPECT_EQ(get(remotes).body, R"({"remotes":[{"name":"origin","url":"/srv/a.git"}]})");

    struct Case {
        std::string route, body, error_start;
    };
    const std::vector<Case> refusals{
        {"", R"({"name":"-v","url":"/x"})", R"({"error":"Invalid remote name '-v')"},
        {"", R"({"name":"x","url":"--upload-pack=touch /tmp/p"})", R"({"error":"Invalid remote URL)"},
        {"", R"({"name":"origin","url":"/b"})",
         R"({"error":"git command failed (exit 3): error: remote origin already exists.)"},
        {"/delete", R"({"name":"nope"})", R"({"error":"git command failed (exit 2): error: No such remote: 'nope')"},
        {"/update", R"({"oldName":"nope","newName":"other","url":"/c"})", R"({"error":"git command failed)"},
    };
    for (const auto& c : refusals) {
        auto res = post(remotes + c.route, c.body);
        EXPECT_EQ(res.status, 400u) << c.body;
        EXPECT_TRUE(res.body.starts_with(c.error_start)) << c.body << " -> " << res.body;
    }
    EXPECT_EQ(post(remotes + "/update", R"({"oldName":"origin","newName":"upstream","url":"/srv/b.git"})").body,
              R"({"success":true})");
    EXPECT_EQ(get(remotes).body, R"({"remotes":[{"name":"upstream","url":"/srv/b.git"}]})");
    EXPECT_EQ(post(remotes + "/delete", R"({"name":"upstream"})").body, R"({"success":true})");
    EXPECT_EQ(get(remotes).body, R"({"remotes":[]})");
    EXPECT_EQ(client_->send({"PUT", remotes, {}, std::nullopt}).status, 405u);
}

TEST_F(RemoteRoutes, FetchPullAndPushAgainstALocalBareRemote) {
    EXPECT_EQ(post("/api/projects/p1/git/push", "{}").body, R"({"success":true})") << "even with its upstream";
    push_from_other(1, "b.txt", "b\n");
    EXPECT_EQ(post("/api/projects/p1/git/fetch", "").body, R"({"success":true})");
    EXPECT_EQ(client_->send({"POST", "/api/projects/p1/git/pull", {}, std::nullopt}).body,
              R"({"success":true,"conflicts":[]})");
    EXPECT_TRUE(fs::exists(repo_ / "b.txt"));

    push_from_other(2, "c.txt", "c\n");
    kestrova::test::write_file(repo_ / "a.txt", "local edit\n");
    EXPECT_EQ(post("/api/projects/p1/git/pull", R"({"auto_stash":true,"rebase":null})").body,
              R"({"success":true,"conflicts":[],"stashed":true,"stash_conflict":false})");
    EXPECT_EQ(kestrova::test::read_file(repo_ / "a.txt"), "local edit\n");
    EXPECT_TRUE(git(repo_, {"stash", "list"}).empty());
    git(repo_, {"checkout", "-q", "--", "a.txt"});

    push_from_other(3, "d.txt", "d\n");
    commit_at(repo_, 4, "e.txt", "e\n", "local e");
    EXPECT_EQ(post("/api/projects/p1/git/push", "{}").body, R"({"success":true})") << "merged first, then pushed";
    EXPECT_EQ(head(bare_, "main"), head(repo_));
    EXPECT_EQ(head(repo_, "HEAD^2"), head(other_));

    git(other_, {"pull", "-q", "--no-rebase"});
    push_from_other(5, "x.txt", "theirs\n");
    commit_at(repo_, 6, "x.txt", "ours\n", "local x");
    EXPECT_EQ(post("/api/projects/p1/git/push", R"({"force":true})").body,
              R"({"success":false,"conflicts":["x.txt"],"message":"Pull resulted in conflicts"})");
    git(repo_, {"merge", "--abort"});
    auto pull = Json::parse(post("/api/projects/p1/git/pull", "{}").body);
    EXPECT_EQ(pull["conflicts"], Json({"x.txt"}));
    EXPECT_FALSE(pull.contains("error_type"));
}

TEST_F(RemoteRoutes, PushRefusesEarlyWhenThereIsNothingToPushTo) {
    const std::string detached = std::string(R"({"success":false,"message":"Cannot push )") + "\u2014" +
                                 R"( you are in detached HEAD state","error_type":"detached_head"})";
    const std::string no_tracking = std::string(R"({"success":false,"message":"No tracking branch set )") + "\u2014" +
                                    R"( configure an upstream branch","error_type":"no_tracking"})";
    git(repo_, {"checkout", "-q", "--detach"});
    EXPECT_EQ(post("/api/projects/p1/git/push", "{}").body, detached);
    git(repo_, {"checkout", "-q", "-b", "topic"});
    EXPECT_EQ(post("/api/projects/p1/git/push", R"({"remote":"origin"})").body, no_tracking);
    EXPECT_EQ(post("/api/projects/p1/git/push", R"({"set_upstream":true,"remote":"origin"})").body,
              R"({"success":true})");
    EXPECT_EQ(head(bare_, "topic"), head(repo_));
    git(repo_, {"checkout", "-q", "-b", "local-only"});
    git(repo_, {"remote", "remove", "origin"});
    EXPECT_EQ(Json::parse(post("/api/projects/p1/git/push", "{}").body)["error_type"], "no_remote");
    EXPECT_EQ(client_->send({"POST", "/api/projects/p1/git/push", {}, std::nullopt}).status, 415u);
}

TEST_F(RemoteRoutes, RemoteFailuresAreClassifiedAndTheirTextsNeverLogged) {
    kestrova::test::LogCapture logs;
    LoopbackSocket closed(false);
    LoopbackSocket silent(true);
    http::Router answers;
    answers.route("/private/{*rest}").get([](http::Request&) -> Task<http::Response> {
        auto res = http::text(401, "no");
        res.headers.set("WWW-Authenticate", "Basic realm=\"x\"");
        co_return res;
    });
    answers.route("/missing/{*rest}").get([](http::Request&) -> Task<http::Response> {
        co_return http::text(404, "no such repository");
    });
    kestrova::test::TestServer web(std::move(answers).handler());
    const std::string web_url = "http://127.0.0.1:" + std::to_string(web.port());
    ctx_->remote_limit = std::chrono::seconds(2);
    GitDaemon daemon(tmp_.path());

    struct Case {
        std::string url, error_type;
        bool valid;
    };
    const std::vector<Case> cases{
        {bare_.string(), "", true},
        {daemon.url("remote.git"), "", true},
        {daemon.url("missing.git"), "unknown", false},
        {web_url + "/missing/x", "unknown", false},
        {(tmp_ / "missing").string(), "repo_not_found", false},
        {"git://127.0.0.1:" + std::to_string(closed.port()) + "/x", "network_error", false},
        {"git://127.0.0.1:" + std::to_string(silent.port()) + "/x", "timeout", false},
        {"http://user:s3cret@127.0.0.1:" + std::to_string(closed.port()) + "/x", "network_error", false},
        {web_url + "/private/x", "auth_failed", false},
        {"ssh://nobody@127.0.0.1:" + std::to_string(closed.port()) + "/x", "repo_not_found", false},
    };
    for (const auto& c : cases) {
        const Json valid = post_json("/api/projects/p1/git/remotes/validate", Json({{"url", c.url}}).dump());
        EXPECT_EQ(valid["valid"], c.valid) << c.url << ": " << valid.dump();
        if (c.error_type.empty()) {
            EXPECT_EQ(valid.size(), 1u) << valid.dump();
            continue;
        }
        EXPECT_EQ(valid["error_type"], c.error_type) << c.url << ": " << valid.dump();
        git(repo_, {"remote", "set-url", "origin", c.url});
        const Json fetched = post_json("/api/projects/p1/git/fetch", "");
        EXPECT_EQ(fetched["error_type"], c.error_type) << c.url << ": " << fetched.dump();
        EXPECT_EQ(fetched.size(), 4u);
    }
    for (const auto& line : logs.all()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // A pull past its limit puts the automatic stash back and frees the lock.
    git(repo_, {"remote", "set-url", "origin", "git://127.0.0.1:" + std::to_string(silent.port()) + "/x"});
    kestrova::test::write_file(repo_ / "a.txt", "dirty\n");
    const Json pulled = post_json("/api/projects/p1/git/pull", R"({"auto_stash":true})");
    EXPECT_EQ(pulled,
              Json::parse(R"({"success":false,"conflicts":[],"error_type":"timeout",)"
                          R"("message":"Operation timed out \u2014 try again","raw_error":"git operation timed out",)"
                          R"("stashed":false,"stash_conflict":false})"));
    EXPECT_EQ(kestrova::test::read_file(repo_ / "a.txt"), "dirty\n");
    EXPECT_EQ(post("/api/projects/p1/git/remotes", R"({"name":"second","url":"/srv/b.git"})").body,
              R"({"success":true})");

    // SSH addresses refused only for want of a key are still valid.
    if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "sshd is not installed (scripts/install-packages test)";
    SshServer sshd(tmp_ / "sshd");
    ASSERT_TRUE(sshd.ready());
    kestrova::test::ScopedEnv ssh(
        "GIT_SSH_COMMAND", "ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p " +
                               std::to_string(sshd.port()));
    for (const std::string url : {"ssh://nobody@127.0.0.1/x", "nobody@127.0.0.1:x"}) {
        const Json valid = post_json("/api/projects/p1/git/remotes/validate", Json({{"url", url}}).dump());
        EXPECT_EQ(valid["valid"], true) << url << ": " << valid.dump();
        EXPECT_EQ(valid["error_type"], "auth_failed") << url;
        EXPECT_TRUE(valid["message"].get<std::string>().starts_with("SSH remote looks valid")) << url;
        EXPECT_NE(valid["raw_error"].get<std::string>().find("Permission denied (publickey)"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrova::routes::git::test
