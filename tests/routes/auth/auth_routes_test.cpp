/*
 * Tests the access key and session cookie rules through real HTTP requests, through the handler
 * with a made-up peer, and through a server started as its own process. Setting a key stores a
 * hash and a session secret; the cookie is derived from that secret, so it stays valid until the
 * secret is replaced or removed. Most tests therefore set a key first, keep the cookie and then
 * check which requests pass with and without it. Others start from a prepared settings document to
 * reach states the API does not produce. Failed logins are counted per app, so the number of wrong
 * keys in a test matters.
 */
#include <gtest/gtest.h>

#include <future>

#include "auth/access_key.hpp"
#include "auth/login_guard.hpp"
#include "auth/session_cookie.hpp"
#include "routes/auth/auth.hpp"
#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "support/pattern.hpp"
#include "support/server_process.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

// The "name=value" part of a Set-Cookie value.
std::string cookie_pair(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

constexpr std::string_view session_cookie_pattern = R"(kestrova_session=[0-9a-f]{64}; HttpOnly; SameSite=Lax; Path=/)";
// Max-Age=0 makes the browser drop the cookie at once. Path has to equal the one used when setting
// it, or the browser would treat this as a different cookie.
const std::string cleared_cookie = "kestrova_session=; HttpOnly; SameSite=Lax; Path=/; Max-Age=0";

// An empty cookie argument means no cookie header at all, which is how the tests make a request
// without a session. json_quote keeps keys with special characters valid inside the body.
HttpResponse set_key(HttpClient& c, const std::string& key, const std::string& cookie = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie.empty()) headers.emplace_back("cookie", cookie);
    return c.send(json_request("POST", "/api/auth/set-key", "{\"key\":" + http::json_quote(key) + "}", headers));
}

HttpResponse login(HttpClient& c, const std::string& key) {
    return c.send(json_request("POST", "/api/auth/login", "{\"key\":" + http::json_quote(key) + "}"));
}

HttpResponse get(HttpClient& c, const std::string& target, const std::string& cookie = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie.empty()) headers.emplace_back("cookie", cookie);
    return c.get(target, headers);
}

TEST(AuthRoutes, WithoutAKeyThisMachineIsInAndLoginSaysSo) {
    TestApp app;
    auto c = app.client();
    auto status = get(c, "/api/auth/status");
    EXPECT_EQ(status.status, 200u);
    EXPECT_EQ(status.body, R"({"authRequired":false,"authenticated":true})");
    // No cookie is sent: while no key is set, coming from this machine is enough.
    EXPECT_EQ(get(c, "/api/settings").status, 200u);

    auto refused = login(c, "anything");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":"No access key configured"})");
    // A refused login must not hand out a session.
    EXPECT_FALSE(refused.header("set-cookie"));
    // A malformed body is the framework's refusal, before the settings are looked at.
    auto malformed = c.send(json_request("POST", "/api/auth/login", "{\"key\":"));
    EXPECT_EQ(malformed.status, 400u);
    EXPECT_TRUE(malformed.body.starts_with("Failed to parse the request body as JSON: ")) << malformed.body;

    auto remove = c.send({"DELETE", "/api/auth/key", {}, std::nullopt});
    EXPECT_EQ(remove.status, 400u);
    EXPECT_EQ(remove.body, R"({"error":"No access key configured"})");
}

// One app goes through the whole life of a key, and each step relies on the state left by the one
// before: set, use, log in, replace, log out, remove.
TEST(AuthRoutes, KeyLifecycle) {
    TestApp app;
    auto c = app.client();

    // The empty key must leave nothing stored. The next set-key carries no cookie and still
    // succeeds, which it could not do if a key were already in place.
    auto empty = set_key(c, "");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, R"({"error":"Access key must not be empty"})");

    auto first = set_key(c, "s3cret");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.body, R"({"success":true})");
    auto first_cookie = first.header("set-cookie").value_or("");
    EXPECT_TRUE(matches(first_cookie, session_cookie_pattern)) << first_cookie;
    // A client sends back only the name and value; the attributes after the first semicolon are
    // instructions to the browser.
    const auto session = cookie_pair(first_cookie);

    // The file holds the hash and the secret, never the key.
    auto saved = read_file(app.settings_file());
    // The prefix fixes the hash settings as well as the algorithm: argon2id version 19 with 19456
    // KiB of memory, two passes and one lane. Changing any of them fails here.
    EXPECT_NE(saved.find("\"accessKeyHash\": \"$argon2id$v=19$m=19456,t=2,p=1$"), std::string::npos);
    EXPECT_TRUE(contains_match(saved, R"("sessionSecret": "[0-9a-f]{64}")"));
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);

    // Protected routes need the cookie now; the public ones do not.
    auto bare = get(c, "/api/settings");
    EXPECT_EQ(bare.status, 401u);
    EXPECT_EQ(bare.body, R"({"error":"Unauthorized"})");
    // Without this header a browser does not open its own password dialog, and the page can show
    // its login form.
    EXPECT_FALSE(bare.header("www-authenticate"));
    auto with_cookie = get(c, "/api/settings", session);
    EXPECT_EQ(with_cookie.status, 200u);
    EXPECT_EQ(with_cookie.body.find("accessKeyHash"), std::string::npos);
    EXPECT_EQ(with_cookie.body.find("sessionSecret"), std::string::npos);
    EXPECT_EQ(get(c, "/health").status, 200u);
    EXPECT_EQ(get(c, "/api/auth/status").body, R"({"authRequired":true,"authenticated":false})");
    // The session must also be found when another cookie stands before it.
    EXPECT_EQ(get(c, "/api/auth/status", "x=1; " + session).body, R"({"authRequired":true,"authenticated":true})");
    // A second set-key needs the session, and a wrong method on a protected path is 401 first.
    EXPECT_EQ(set_key(c, "other").status, 401u);
    EXPECT_EQ(c.send({"PATCH", "/api/settings", {}, std::nullopt}).status, 401u);

    // Login: wrong keys are refused, the right one gives the same cookie to everyone.
    for (const char* wrong : {"S3cret", " s3cret", "s3cret "}) {
        auto r = login(c, wrong);
        EXPECT_EQ(r.status, 401u);
        EXPECT_EQ(r.body, R"({"error":"Incorrect access key"})");
        EXPECT_FALSE(r.header("set-cookie"));
    }
    auto ok = login(c, "s3cret");
    EXPECT_EQ(ok.status, 200u);
    // The token depends on the stored secret and not on the login, so each successful login gives
    // the cookie that set-key gave.
    EXPECT_EQ(ok.header("set-cookie"), first_cookie);
    auto other_client = app.client();
    EXPECT_EQ(login(other_client, "s3cret").header("set-cookie"), first_cookie);
    // Extra keys in the body are read past; a key given twice is refused.
    EXPECT_EQ(c.send(json_request("POST", "/api/auth/login", R"({"key":"s3cret","remember":true})")).status, 200u);
    // Well-formed JSON that does not fit the expected fields gives 422, while the cut-off body in
    // the test above gives 400.
    EXPECT_EQ(c.send(json_request("POST", "/api/auth/login", R"({"key":"s3cret","key":"s3cret"})")).status, 422u);
    // An array is also accepted, its first element being taken as the key.
    EXPECT_EQ(c.send(json_request("POST", "/api/auth/login", R"(["s3cret"])")).status, 200u);

    // A new key (even the same one) replaces the secret: older cookies stop working.
    auto second = set_key(c, "s3cret", session);
    ASSERT_EQ(second.status, 200u);
    const auto new_session = cookie_pair(second.header("set-cookie").value_or(""));
    EXPECT_NE(new_session, session);
    EXPECT_EQ(get(c, "/api/settings", session).status, 401u);
    EXPECT_EQ(get(c, "/api/settings", new_session).status, 200u);

    // Logout only tells the browser to drop the cookie.
    auto out = c.send({"POST", "/api/auth/logout", {}, std::nullopt});
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.body, R"({"success":true})");
    EXPECT_EQ(out.header("set-cookie"), cleared_cookie);
    // The cookie still works after logout because the secret has not changed.
    EXPECT_EQ(get(c, "/api/settings", new_session).status, 200u);

    // Removing the key needs the session, then opens the API to this machine again.
    EXPECT_EQ(c.send({"DELETE", "/api/auth/key", {}, std::nullopt}).status, 401u);
    auto removed = c.send({"DELETE", "/api/auth/key", {{"cookie", new_session}}, std::nullopt});
    EXPECT_EQ(removed.status, 200u);
    EXPECT_EQ(removed.header("set-cookie"), cleared_cookie);
    EXPECT_EQ(get(c, "/api/settings").status, 200u);
    // The answer is 400 and not 401: with the key gone, login is back to saying that none is
    // configured.
    EXPECT_EQ(login(c, "s3cret").status, 400u);
    saved = read_file(app.settings_file());
    EXPECT_EQ(saved.find("accessKeyHash"), std::string::npos);
    EXPECT_EQ(saved.find("sessionSecret"), std::string::npos);
}

// Only the empty text is refused as a key. A single space is stored as it stands, so neither no
// space nor two spaces match it.
TEST(AuthRoutes, ASpaceIsAKey) {
    TestApp app;
    auto c = app.client();
    ASSERT_EQ(set_key(c, " ").status, 200u);
    EXPECT_EQ(login(c, " ").status, 200u);
    EXPECT_EQ(login(c, "").status, 401u);
    EXPECT_EQ(login(c, "  ").status, 401u);
}

TEST(AuthRoutes, HandEditedKeyStates) {
    {
        // A hash that is no PHC string (the empty text included) matches nothing.
        auto doc = settings::default_settings();
        // An empty hash is still a hash that is set, so the API stays closed instead of opening as
        // it does without a key.
        doc.accessKeyHash = "";
        doc.sessionSecret = "secret";
        TestApp app({.document = doc});
        auto c = app.client();
        EXPECT_EQ(login(c, "").status, 401u);
        EXPECT_EQ(get(c, "/api/settings").status, 401u);
        // The cookie is built here from the same secret. Checking it does not involve the hash, so
        // a session works even though no key can match.
        auto cookie = "kestrova_session=" + auth::sign_session("secret");
        EXPECT_EQ(get(c, "/api/settings", cookie).status, 200u);
        // set-key with the session replaces the unreadable hash.
        ASSERT_EQ(set_key(c, "fresh", cookie).status, 200u);
        EXPECT_EQ(login(c, "fresh").status, 200u);
    }
    {
        // A hash without a secret: no session can be valid, so nobody gets in.
        auto doc = settings::default_settings();
        // The star takes the value out of the result of hash_key and relies on the hashing having
        // succeeded.
        doc.accessKeyHash = *auth::hash_key("k");
        TestApp app({.document = doc});
        auto c = app.client();
        // The key is right, but there is no secret to sign a session with, so the answer is a
        // server error and not 401.
        auto r = login(c, "k");
        EXPECT_EQ(r.status, 500u);
        EXPECT_EQ(r.body, R"({"error":"Server configuration error"})");
        EXPECT_EQ(get(c, "/api/settings").status, 401u);
        // Since a hash is present, set-key asks for a session too, and none can be had in this
        // state.
        EXPECT_EQ(set_key(c, "new").status, 401u);
        EXPECT_EQ(get(c, "/api/auth/status").body, R"({"authRequired":true,"authenticated":false})");
    }
}

// Guesses sent together are counted as they arrive, not after each verification.
TEST(AuthRoutes, ParallelGuessesFromOnePeerSpendOneBudget) {
    TestApp app;
    {
        // The inner scope closes this client before the guesses begin.
        auto c = app.client();
        ASSERT_EQ(set_key(c, "s3cret").status, 200u);
    }
    std::vector<std::future<HttpResponse>> guesses;
    for (int i = 0; i < 10; ++i)
        guesses.push_back(std::async(std::launch::async, [&app, i] {
            auto c = app.client();
            return login(c, "guess-" + std::to_string(i));
        }));
    int checked = 0, refused = 0;
    for (auto& g : guesses) {
        auto r = g.get();
        if (r.status == 401u) {
            ++checked;
        } else {
            EXPECT_EQ(r.status, 429u) << r.body;
            // The wait is a whole number of seconds and at least 1, so a client is not told to
            // retry at once.
            EXPECT_TRUE(matches(r.header("retry-after").value_or(""), "[1-9][0-9]*"));
            EXPECT_FALSE(r.header("set-cookie"));
            ++refused;
        }
    }
    // Three free failures and the one that starts the lockout.
    EXPECT_LE(checked, 4);
    // Each of the ten answers is counted once, so at most 4 checked means at least 10 - 4 = 6
    // refused.
    EXPECT_GE(refused, 6);
}

TEST(AuthRoutes, DuringALockoutEvenTheRightKeyIsRefusedAtOnce) {
    auto doc = settings::default_settings();
    doc.accessKeyHash = *auth::hash_key("k");
    doc.sessionSecret = "secret";
    TestApp app({.document = doc});
    // The handler is called directly so that the test can supply its own guard. One free failure
    // and a first delay of 60 seconds make the second wrong key start the lockout; the 10 minute
    // maximum is above 60 seconds and does not cut it short.
    auth::LoginGuard::Options options;
    options.free_failures = 1;
    options.first_delay = std::chrono::seconds(60);
    options.max_delay = std::chrono::minutes(10);
    // The context is reused for all three attempts, so they share one guard and one peer address
    // and their failures add up.
    const routes::auth::AuthContext ctx{app.state().settings, "127.0.0.1", std::make_shared<auth::LoginGuard>(options)};
    auto attempt = [&](const std::string& key) {
        auto req = http::Request::make("POST", "/api/auth/login", "{\"key\":" + http::json_quote(key) + "}");
        // The request is built by hand here, so the content type of the JSON body has to be set as
        // well.
        req.headers.set("content-type", "application/json");
        return run_task([&]() { return routes::auth::login(ctx, req); });
    };
    EXPECT_EQ(attempt("wrong").status, 401u);
    EXPECT_EQ(attempt("wrong").status, 401u);  // the second failure starts a 60 s lockout
    // This is the right key, yet the answer is 429 with no cookie: the lockout takes precedence
    // over the result of the key check.
    auto locked = attempt("k");
    EXPECT_EQ(locked.status, 429u);
    EXPECT_EQ(locked.headers.get("retry-after"), "60");
    EXPECT_EQ(locked.body_text(), R"({"error":"Too many failed login attempts. Try again in 60 seconds."})");
    EXPECT_FALSE(locked.headers.get("set-cookie"));
}

TEST(AuthRoutes, ARemotePeerIsRefusedWhileNoKeyIsSet) {
    TestApp app;
    auto remote = [&](std::string method, std::string target, std::string host) {
        auto req = http::Request::make(std::move(method), std::move(target));
        // A real client in these tests connects from this machine, so the peer is written into the
        // request and the handler is run without a socket. The last field tells whether the peer
        // is a loopback address.
        req.peer = {"192.0.2.10", 50000, false};
        req.headers.set("host", std::move(host));
        return run_handler(app.handler(), req);
    };
    auto refused = remote("GET", "/api/settings", "192.0.2.1:3100");
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(refused.body_text(), R"({"error":"Unauthorized"})");
    // Were this let through, a remote peer could choose the first key.
    EXPECT_EQ(remote("POST", "/api/auth/set-key", "192.0.2.1:3100").status, 401u);
    // The status route stays open to a remote peer but reports authenticated as false, where a
    // local client without a key gets true.
    EXPECT_EQ(remote("GET", "/api/auth/status", "192.0.2.1:3100").body_text(),
              R"({"authRequired":false,"authenticated":false})");
    EXPECT_EQ(remote("GET", "/health", "192.0.2.1:3100").status, 200u);

    // A loopback peer that names another host (DNS rebinding) is refused too.
    auto req = http::Request::make("GET", "/api/settings");
    req.peer = {"127.0.0.1", 50000, true};
    // The peer is local this time, so the refusal can only come from the host name.
    req.headers.set("host", "attacker.example:3100");
    EXPECT_EQ(run_handler(app.handler(), req).status, 401u);

    // With a key set, a remote peer with the session cookie is let in.
    auto doc_cookie = [&]() -> std::string {
        auto c = app.client();
        return cookie_pair(set_key(c, "k").header("set-cookie").value_or(""));
    }();
    auto with_cookie = http::Request::make("GET", "/api/settings");
    with_cookie.peer = {"192.0.2.10", 50000, false};
    with_cookie.headers.set("host", "192.0.2.1:3100");
    with_cookie.headers.set("cookie", doc_cookie);
    EXPECT_EQ(run_handler(app.handler(), with_cookie).status, 200u);
}

TEST(AuthRoutes, MalformedCookiesCountAsNone) {
    TestApp app;
    auto c = app.client();
    auto session = cookie_pair(set_key(c, "k").header("set-cookie").value_or(""));
    // The bare token is valid, so the entries that contain it are refused for their form alone.
    const std::string token = session.substr(session.find('=') + 1);
    // The list covers a name without a value, an empty value, an empty name, quotes that are not
    // stripped, a name in the wrong case and an overlong value.
    const std::string cookies[] = {
        "kestrova_session",
        "kestrova_session=",
        "=" + token,
        ";;;",
        "kestrova_session=\"" + token + "\"",
        "KESTROVA_SESSION=" + token,
        "kestrova_session=" + std::string(10000, 'a'),
    };
    for (const auto& cookie : cookies) EXPECT_EQ(get(c, "/api/settings", cookie).status, 401u) << cookie;
    // The space after the semicolon is optional, so this cookie must be accepted.
    EXPECT_EQ(get(c, "/api/settings", "a=b;kestrova_session=" + token).status, 200u);
}

TEST(AuthRoutes, AFailedSaveKeepsTheOldKey) {
    TestApp app;
    auto c = app.client();
    auto session = cookie_pair(set_key(c, "old").header("set-cookie").value_or(""));
    // A folder where the settings file goes: the rename over it fails.
    std::filesystem::remove(app.settings_file());
    std::filesystem::create_directory(app.settings_file());

    auto refused = set_key(c, "new", session);
    EXPECT_EQ(refused.status, 500u);
    // The raw string needs the x delimiter because the message itself contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(refused.body, R"x({"error":"Failed to rename settings file: Is a directory (os error 21)"})x");
    EXPECT_FALSE(refused.header("set-cookie"));
    // The new key must not take effect before the save has succeeded. The old key and the old
    // session both work, so neither the hash nor the secret was replaced.
    EXPECT_EQ(login(c, "old").status, 200u);
    EXPECT_EQ(login(c, "new").status, 401u);
    EXPECT_EQ(get(c, "/api/settings", session).status, 200u);

    auto not_removed = c.send({"DELETE", "/api/auth/key", {{"cookie", session}}, std::nullopt});
    EXPECT_EQ(not_removed.status, 500u);
    // The failed removal must leave protection on, so a request without a cookie is still refused.
    EXPECT_EQ(get(c, "/api/settings").status, 401u);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(app.config_dir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(AuthBinary, SecureCookiesSwitchAndResetAuth) {
    // Three servers run one after another on this one home folder, and each starts from the
    // settings the last one left. The order matters: the second needs the key set by the first,
    // and the third clears it.
    TempDir home_dir;
    const auto home = home_dir.path();
    {
        // Port 0 lets the system pick a free port, which the client then asks the server process
        // for.
        ServerProcess server({{"--host", "127.0.0.1", "--port", "0"}, {{"KESTROVA_SECURE_COOKIES", "1"}}, home});
        EXPECT_NE(server.out().find("No access key set: the API answers requests from this machine only."),
                  std::string::npos)
            << server.out();
        HttpClient c(server.port());
        auto r = set_key(c, "k");
        EXPECT_TRUE(r.header("set-cookie").value_or("").ends_with("; HttpOnly; SameSite=Lax; Path=/; Secure"))
            << r.header("set-cookie").value_or("");
        auto out = c.send({"POST", "/api/auth/logout", {}, std::nullopt});
        // The clearing cookie carries the same extra attribute as the one that set the session.
        EXPECT_EQ(out.header("set-cookie"), cleared_cookie + "; Secure");
        server.stop();
    }
    {
        ServerProcess server({{"--host", "127.0.0.1", "--port", "0"}, {{"KESTROVA_SECURE_COOKIES", "true"}}, home});
        HttpClient c(server.port());
        // The key survived the restart; "true" does not switch Secure on.
        EXPECT_EQ(get(c, "/api/settings").status, 401u);
        EXPECT_EQ(login(c, "k").header("set-cookie").value_or("").find("Secure"), std::string::npos);
        server.stop();
    }
    {
        ServerProcess server({{"--host", "127.0.0.1", "--port", "0", "--reset-auth"}, {}, home});
        EXPECT_NE(server.out().find("Auth credentials cleared. Server starting without access key protection.\n"),
                  std::string::npos)
            << server.out();
        HttpClient c(server.port());
        EXPECT_EQ(get(c, "/api/settings").status, 200u);
        server.stop();
        // The file is read after the server has stopped, so this checks what stays on disk for the
        // next start.
        EXPECT_EQ(read_file(server.config_dir() / "settings.json").find("accessKeyHash"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrova::test
