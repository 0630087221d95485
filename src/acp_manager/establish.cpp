/*
 * Opens the agent session by falling through up to three requests: "session/load", then
 * "session/resume", both only with an earlier session id and an agent that supports them, then
 * "session/new" with history text prepared for injection. A refusal moves on to the next request,
 * but a restore that gets no answer ends the attempt. When "session/new" fails for want of a login
 * and the agent offers login methods, the spawner is answered early and run_auth_flow takes over.
 * On success without a login the spawner's reply is left for the caller to send.
 */
#include "acp_manager/establish.hpp"

#include "acp_manager/history_injection.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::acp_manager {

namespace {

// Without an id the "sessionId" member is left out altogether, which is the form "session/new"
// gets. The server list is present but empty in each request.
Json session_request(const SessionSetup& setup, const std::optional<std::string>& session_id) {
    Json params = Json::object();
    if (session_id) params["sessionId"] = *session_id;
    params["cwd"] = setup.cwd;
    params["mcpServers"] = Json::array();
    return params;
}

// Sends `result` to the spawner if it is still owed an answer.
void answer_spawner(std::optional<InitReply>& reply, InitResult result) {
    if (!reply) return;
    // The optional is emptied before the send, so a later call finds nothing and returns; the
    // first answer is the one that counts.
    auto sender = std::move(*reply);
    reply.reset();
    sender.send(std::move(result));
}

// Needs `acp_session_id` to be set, as it is dereferenced unchecked. The session keeps that id,
// and no history text is passed on because the agent restored the conversation itself.
EstablishedSession restored(const SessionSetup& setup, const char* method, const Json& answer) {
    return EstablishedSession{*setup.acp_session_id,
                              method,
                              answer_member(answer, "modes"),
                              answer_member(answer, "models"),
                              answer_member(answer, "configOptions"),
                              std::nullopt,
                              false};
}

// The new-session tier's outcome from a "session/new" answer.
std::expected<EstablishedSession, std::string> opened(const SessionSetup& setup, const Json& answer,
                                                      std::optional<std::string> history, bool after_login) {
    // An answer with no id, or with one that is not a string, counts as a failure even though the
    // request succeeded, since later requests could not name the session.
    auto id = answer_member(answer, "sessionId");
    if (!id || !id->is_string()) return std::unexpected(std::string("the answer has no session id"));
    // An earlier session id is enough for the injected label, even if no history text could be
    // built; with neither, the session is labelled as new.
    bool injected = setup.acp_session_id || history;
    return EstablishedSession{id->get<std::string>(),
                              injected ? resume_injected : resume_new,
                              answer_member(answer, "modes"),
                              answer_member(answer, "models"),
                              answer_member(answer, "configOptions"),
                              std::move(history),
                              after_login};
}

}  // namespace

// Goes by the lower-cased error text. "Auth token required" matches through the last pair of
// conditions, while "Load failed" does not, as it lacks "auth".
bool is_auth_failure(std::string_view display) {
    std::string text = text::to_lower(display);
    auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    return has("authentication required") || has("not logged in") || has("login required") || has("unauthorized") ||
           (has("auth") && (has("required") || has("failed")));
}

Task<std::expected<EstablishedSession, ConnectionError>> establish_session(SessionSetup setup) {
    const ManagerOptions& options = setup.options;
    const auto limit = options.session_setup_timeout;
    // A restore that gets no answer in time ends the connection: an agent that
    // hangs here would hang on the next request as well.
    auto fail = [&](ConnectionError::Kind kind,
                    std::string detail) -> std::expected<EstablishedSession, ConnectionError> {
        // The spawner and the caller get the same error. Its message is taken before the error is
        // moved into the result.
        ConnectionError error{kind, std::move(detail)};
        answer_spawner(setup.init_reply, InitResult{InitResult::Failed{error.message()}});
        return std::unexpected(std::move(error));
    };

    bool try_resume = false;
    if (setup.acp_session_id) {
        // The reference stays valid across the waits because `setup` belongs to this coroutine's
        // frame.
        const std::string& id = *setup.acp_session_id;
        if (setup.handshake.load_session) {
            diagnostic(options, "[acp] agent supports loadSession \u2014 calling session/load id=" + id);
            auto params = session_request(setup, id);
            auto answer = co_await request_within(setup.rpc, "session/load", std::move(params), limit);
            if (answer) {
                diagnostic(options, "[acp] session/load ok, resuming id=" + id);
                co_return restored(setup, resume_load, *answer);
            }
            diagnostic(options, "[acp] session/load failed (" + answer.error().display() + "), trying next tier",
                       spdlog::level::warn);
            if (is_no_answer(answer.error()))
                co_return fail(ConnectionError::Kind::load_failed, answer.error().display());
        }
        // Reached when loading is unsupported or was refused; without an earlier id, resuming is
        // never tried.
        try_resume = setup.handshake.resume;
    }
    if (try_resume) {
        const std::string& id = *setup.acp_session_id;
        diagnostic(options, "[acp] trying session/resume id=" + id);
        auto params = session_request(setup, id);
        auto answer = co_await request_within(setup.rpc, "session/resume", std::move(params), limit);
        if (answer) {
            diagnostic(options, "[acp] session/resume ok, id=" + id);
            co_return restored(setup, resume_resume, *answer);
        }
        diagnostic(options, "[acp] session/resume failed (" + answer.error().display() + ")", spdlog::level::warn);
        if (is_no_answer(answer.error()))
            co_return fail(ConnectionError::Kind::resume_failed, answer.error().display());
    }

    // Built only once no restore has worked, because a restored session needs no injected text. It
    // is ready before "session/new" so that the path through a login can use it as well.
    auto history = co_await build_injection_context(setup.history_dir, setup.hydrate_from_session_id,
                                                    setup.acp_session_id, options);
    auto params = session_request(setup, std::nullopt);
    auto answer = co_await request_within(setup.rpc, "session/new", std::move(params), limit);
    if (answer) {
        // The history is moved only in this branch, so it is still whole for the login path below.
        auto session = opened(setup, *answer, std::move(history), false);
        if (!session) co_return fail(ConnectionError::Kind::new_session_failed, session.error());
        co_return std::move(*session);
    }

    std::string display = answer.error().display();
    const Json& methods = setup.handshake.auth_methods;
    // A login is worth starting only if the error speaks of one and the agent named at least one
    // method; otherwise the refusal is final.
    if (!is_auth_failure(display) || methods.empty())
        co_return fail(ConnectionError::Kind::new_session_failed, display);

    diagnostic(options, "[acp] new_session auth error with " + std::to_string(methods.size()) +
                            " auth methods available, entering auth flow");
    const ConnectionError refused{ConnectionError::Kind::new_session_failed, display};
    // Uses up the reply, so from here on errors go back to the caller alone and `fail` is no
    // longer needed.
    answer_spawner(setup.init_reply, InitResult{InitResult::AuthRequired{refused.message(), methods}});
    auto login = co_await run_auth_flow(setup, options.auth_timeout);
    if (!login) co_return std::unexpected(login.error());
    // The login flow hands back a session answer, which is read like a direct one but marked as
    // opened after a login. A bad answer gets its own error kind, so the text tells the two cases
    // apart.
    auto session = opened(setup, *login, std::move(history), true);
    if (!session)
        co_return std::unexpected(ConnectionError{ConnectionError::Kind::after_login_failed, session.error()});
    co_return std::move(*session);
}

}  // namespace kestrova::acp_manager
