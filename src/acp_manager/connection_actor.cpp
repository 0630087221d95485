/*
 * Carries one agent connection from handshake to end in a single coroutine: it sends "initialize",
 * passes the parsed answer to establish_session, reports the opened session, starts the history
 * tasks and then stays in run_command_loop. Each step needs what the one before it produced, so a
 * failure ends the coroutine at once with a protocol error. The spawner's one-shot `init_reply`
 * may be used up here or inside establish_session; whoever answers empties it, and the code after
 * the session is open branches on whether it is still there.
 */
#include "acp_manager/connection_actor.hpp"

#include "acp/history_writer.hpp"
#include "acp_manager/command_loop.hpp"
#include "acp_manager/history_subscriber.hpp"

namespace kestrova::acp_manager {

namespace {

// Code and message stay the same for each failure; the cause travels as a JSON string in the
// error's data.
jsonrpc::Error actor_failure(std::string text) {
    return jsonrpc::Error{jsonrpc::Error::internal_error().code, "Internal error", Json(std::move(text))};
}

// Shows only the size, which keeps conversation text out of the log: 12 bytes give "Some(len=12)",
// a present but empty text "Some(len=0)", an absent one "None".
std::string pending_length(const std::optional<std::string>& context) {
    return context ? "Some(len=" + std::to_string(context->size()) + ")" : "None";
}

// A session opened after a login was never described to the spawner, which
// registered the connection with an empty record; attaching later reads it.
void describe_in_state(AcpSessionState& state, const EstablishedSession& session, const AgentHandshake& handshake) {
    // Held over all five assignments, so a reader that takes the same mutex can't see the new
    // session id beside the old modes or models.
    std::lock_guard lock(state.mutex);
    state.acp_session_id = session.acp_session_id;
    state.agent_info = handshake.agent_info;
    state.modes = session.modes;
    state.config_options = session.config_options;
    state.models = session.models;
}

// Without a history folder neither the writer nor the subscriber starts, and the connection runs
// on unrecorded.
void start_history(const ActorSetup& setup, LocalTasks& tasks) {
    if (!setup.history_dir) return;
    acp::HistoryWriterOptions writer_options;
    writer_options.dir = *setup.history_dir;
    // The callback holds its own share of the options, because the writer can call it after this
    // function has returned.
    writer_options.log = [options = setup.options](const std::string& line) {
        diagnostic(*options, line, spdlog::level::err);
    };
    auto snapshots = acp::spawn_history_writer(tasks.executor(), setup.session_id, std::move(writer_options));
    HistorySubscription subscription{*setup.history_dir, setup.session_id, setup.project_id,
                                     setup.hydrate_from_session_id};
    // subscribe() runs here, while the arguments are built, and not when the spawned task first
    // gets its turn. Moving it into the task would let early events go by unrecorded.
    tasks.spawn(
        history_subscriber(std::move(subscription), setup.event_tx.subscribe(), std::move(snapshots), setup.options));
}

}  // namespace

// `setup` lives in the coroutine's own frame, but `inbox` and `tasks` are references, so the
// caller must keep both alive until this task has finished.
Task<std::expected<void, jsonrpc::Error>> connection_loop(ActorSetup setup, ActorInbox& inbox, LocalTasks& tasks) {
    const ManagerOptions& options = *setup.options;
    auto initialized = co_await request_within(setup.rpc, "initialize", std::move(setup.initialize_request),
                                               options.init_timeout);
    if (!initialized) {
        std::string text = "ACP initialize failed: " + initialized.error().display();
        // The exchange empties the optional before sending, so the reply can't be used twice. The
        // text is copied here because the returned error takes it over afterwards.
        if (setup.init_reply) std::exchange(setup.init_reply, std::nullopt)->send(InitResult{InitResult::Failed{text}});
        co_return std::unexpected(actor_failure(std::move(text)));
    }
    AgentHandshake handshake = read_initialize_answer(*initialized);

    // Named first: g++ 12 destroys braced temporaries of a co_await expression twice.
    SessionSetup session_setup{setup.rpc,
                               inbox,
                               handshake,
                               setup.cwd.string(),
                               setup.acp_session_id,
                               setup.hydrate_from_session_id,
                               setup.history_dir,
                               setup.init_reply,
                               options};
    auto session = co_await establish_session(std::move(session_setup));
    // No reply is sent here: establish_session has already told the spawner, with either the
    // failure or the need for a login.
    if (!session) co_return std::unexpected(actor_failure(session.error().message()));

    // Hand-over: nothing below waits until the command loop, so no event the
    // actor produces can come before the history subscription.
    diagnostic(options,
               "[acp][history-trace] cascade result: method=" + session->resume_method +
                   " pending_history_context=" + pending_length(session->pending_history_context),
               spdlog::level::debug);
    // A reply still in hand means no login was asked for, so the spawner learns of the session
    // directly. Otherwise it was answered during the login, and the shared record, if there is
    // one, is the way to pass the details on.
    if (setup.init_reply) {
        AcpSessionInfo info{{session->acp_session_id, session->resume_method, handshake.agent_info, session->modes,
                             session->config_options, std::nullopt, session->models},
                            session->acp_session_id};
        std::exchange(setup.init_reply, std::nullopt)->send(InitResult{InitResult::Ready{std::move(info)}});
    } else if (setup.state) {
        describe_in_state(*setup.state, *session, handshake);
    }
    start_history(setup, tasks);

    LoopSetup loop{setup.rpc,
                   setup.client,
                   inbox,
                   tasks,
                   setup.event_tx,
                   setup.services,
                   session->acp_session_id,
                   std::move(session->pending_history_context),
                   options,
                   setup.state};
    auto ended = co_await run_command_loop(std::move(loop));
    // Here the cause is the error's message and the data stays empty, unlike actor_failure, which
    // puts the cause in the data.
    if (!ended)
        co_return std::unexpected(
            jsonrpc::Error{jsonrpc::Error::internal_error().code, ended.error().message(), std::nullopt});
    co_return std::expected<void, jsonrpc::Error>();
}

}  // namespace kestrova::acp_manager
