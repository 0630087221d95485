/*
 * Answers the access-key routes from two optional settings fields, the key hash and the session
 * secret, which are set together and cleared together here. Login checks a typed key against the
 * hash and signs a cookie with the secret; status verifies that cookie with the same secret.
 * Setting or removing the key edits a copy of the document under the write handle, and the cookie
 * is sent only after the commit has succeeded.
 */
#include "routes/auth/auth.hpp"

#include "auth/access_key.hpp"
#include "auth/login_guard.hpp"
#include "auth/request_origin.hpp"
#include "auth/session_cookie.hpp"
#include "http/json_body.hpp"
#include "record/engine.hpp"
#include "routes/auth/answers.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

KESTROVA_RECORD_READER(kestrova::routes::auth::KeyBody)

namespace kestrova::routes::auth {

namespace {

namespace access = kestrova::auth;

http::Response with_cookie(http::Response res, std::string cookie) {
    res.headers.add("set-cookie", std::move(cookie));
    return res;
}

// During a lockout the key is not looked at: the answer says when to come back.
http::Response too_many_attempts(const access::LoginGuard::Lockout& lockout) {
    // One text serves both the message and the retry-after header, so they cannot disagree: "1"
    // reads "1 second.", "30" reads "30 seconds."
    const auto seconds = std::to_string(lockout.retry_after_seconds());
    auto res = http::error(
        429, "Too many failed login attempts. Try again in " + seconds + (seconds == "1" ? " second." : " seconds."));
    res.headers.set("retry-after", seconds);
    return res;
}

}  // namespace

Task<http::Response> auth_status(const AuthContext& ctx, http::Request& req) {
    AuthStatus status;
    {
        auto doc = co_await ctx.settings->read();
        // The stored hash alone decides whether a key is required. With a hash but no secret no
        // cookie can be verified, so authenticated stays false.
        status.authRequired = doc->accessKeyHash.has_value();
        if (!status.authRequired)
            // Without a key only this machine gets in (the access check), so only it is told it is in.
            status.authenticated = req.peer.loopback &&
                                   access::host_names_this_machine(req.header("host").value_or(""), ctx.listen_host);
        else if (doc->sessionSecret)
            status.authenticated = access::verify_session_cookie(access::request_cookie_text(req), *doc->sessionSecret);
    }
    co_return http::json_text(200, record::to_json_text(status));
}

http::Response logout() { return with_cookie(http::success(), access::clear_session_cookie()); }

Task<http::Response> login(const AuthContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<KeyBody>(req);
    if (!body) co_return std::move(body.error());
    std::string hash, secret;
    {
        // Hash and secret are copied out so that the read handle is gone before the waits below. A
        // key changed meanwhile leaves this login working with the old pair.
        auto doc = co_await ctx.settings->read();
        if (!doc->accessKeyHash) co_return http::error(400, "No access key configured");
        if (!doc->sessionSecret) co_return http::error(500, "Server configuration error");
        hash = *doc->accessKeyHash;
        secret = *doc->sessionSecret;
    }
    // The guard is asked after the settings checks and before the key is verified, so a server
    // without a key answers 400 without involving it.
    auto admission = ctx.login_guard->admit(req.peer.address);
    auto admitted = co_await std::move(admission);
    if (!admitted) co_return too_many_attempts(admitted.error());
    auto& attempt = *admitted;
    if (!attempt) co_return http::error(500, "Internal server error");
    auto verification = access::verify_key_task(std::move(body->key), std::move(hash));
    const bool matches = co_await std::move(verification);
    if (!matches) co_return http::error(401, "Incorrect access key");
    // Reached on a match only; a wrong key has already left with 401, without this call.
    attempt.succeeded();
    co_return with_cookie(http::success(), access::set_session_cookie(access::sign_session(secret)));
}

Task<http::Response> set_key(const AuthContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<KeyBody>(req);
    if (!body) co_return std::move(body.error());
    if (body->key.empty()) co_return http::error(400, "Access key must not be empty");
    // Hashing comes before the write handle is taken, so other users of the settings do not wait
    // for it.
    auto hash = co_await access::hash_key_task(std::move(body->key));
    if (!hash) co_return http::error(500, "Hash error: " + hash.error().message());
    // Every new key gets a new secret, so cookies signed under the former one stop verifying; the
    // caller receives a fresh one below.
    const std::string secret = access::new_session_secret();

    // The new key counts only once it is saved; a failed save changes nothing.
    auto doc = co_await ctx.settings->write();
    auto copy = doc.copy();
    copy.document().accessKeyHash = std::move(*hash);
    copy.document().sessionSecret = secret;
    if (auto saved = co_await doc.commit(std::move(copy)); !saved)
        co_return http::error(saved.error().status, saved.error().message);
    doc.unlock();
    co_return with_cookie(http::success(), access::set_session_cookie(access::sign_session(secret)));
}

Task<http::Response> remove_key(const AuthContext& ctx, http::Request&) {
    auto doc = co_await ctx.settings->write();
    if (!doc->accessKeyHash) co_return http::error(400, "No access key configured");
    auto copy = doc.copy();
    // Both fields go together: a hash left without its secret would make login answer 500.
    copy.document().accessKeyHash.reset();
    copy.document().sessionSecret.reset();
    if (auto saved = co_await doc.commit(std::move(copy)); !saved)
        co_return http::error(saved.error().status, saved.error().message);
    doc.unlock();
    co_return with_cookie(http::success(), access::clear_session_cookie());
}

}  // namespace kestrova::routes::auth
