/*
 * Answers the SSH tunnel routes: it lists tunnel states, starts and stops a tunnel, and tries out
 * a jump host. The settings say which rules exist and the tunnel manager says what state they are
 * in; the status route joins the two. Handlers copy what they need from the settings inside a
 * short scope, so the read guard is released before the manager is called. Answers are plain
 * structs whose schemas name their JSON keys.
 */
#include "routes/tunnels/tunnel_routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "db/ssh_tunnel/tunnel_manager.hpp"
#include "http/json_body.hpp"
#include "record/engine.hpp"
#include "record/schema.hpp"
#include "routes/tunnels/requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace kestrova::routes::tunnels {

struct TunnelStatusEntry {
    std::string ruleId;
    std::string status;
    std::optional<std::string> errorMessage;
};

// Wraps the entries in an object, so the answer is {"tunnels":[...]} and not a bare array.
struct TunnelListAnswer {
    std::vector<TunnelStatusEntry> tunnels;
};

struct TunnelStateAnswer {
    std::string status;
};

struct TestConnectionAnswer {
    bool success = false;
    std::optional<std::string> error;
};

}  // namespace kestrova::routes::tunnels

namespace kestrova::record {

template <>
struct Schema<routes::tunnels::TunnelStatusEntry> {
    using R = routes::tunnels::TunnelStatusEntry;
    static constexpr std::string_view type_name = "TunnelStatusEntry";
    static constexpr auto fields = record::fields(field("ruleId", &R::ruleId), field("status", &R::status),
                                                  field("errorMessage", &R::errorMessage));
};

template <>
struct Schema<routes::tunnels::TunnelListAnswer> {
    using R = routes::tunnels::TunnelListAnswer;
    static constexpr std::string_view type_name = "TunnelListAnswer";
    static constexpr auto fields = record::fields(field("tunnels", &R::tunnels));
};

template <>
struct Schema<routes::tunnels::TunnelStateAnswer> {
    using R = routes::tunnels::TunnelStateAnswer;
    static constexpr std::string_view type_name = "TunnelStateAnswer";
    static constexpr auto fields = record::fields(field("status", &R::status));
};

template <>
struct Schema<routes::tunnels::TestConnectionAnswer> {
    using R = routes::tunnels::TestConnectionAnswer;
    static constexpr std::string_view type_name = "TestConnectionAnswer";
    // A successful test has no error, so its answer carries "success" alone.
    static constexpr auto fields = record::fields(field("success", &R::success),
                                                  field("error", &R::error, omit_if_absent));
};

}  // namespace kestrova::record

// These are the types handed to to_json_text; TunnelStatusEntry is written as part of the list.
KESTROVA_RECORD_WRITER(kestrova::routes::tunnels::TunnelListAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::tunnels::TunnelStateAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::tunnels::TestConnectionAnswer)

namespace kestrova::routes::tunnels {

namespace {

using kestrova::db::ssh_tunnel::TunnelState;
using kestrova::db::ssh_tunnel::TunnelStatus;

// as_tuple returns the timer's error code as a value, which is dropped here, so an aborted wait
// ends early instead of throwing from the timer.
Task<void> sleep_for(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

TunnelStatusEntry status_entry(const TunnelStatus& status) {
    return TunnelStatusEntry{status.rule_id, std::string(kestrova::db::ssh_tunnel::state_text(status.state)),
                             status.error_message};
}

http::Response state_answer(TunnelState state) {
    TunnelStateAnswer answer{std::string(kestrova::db::ssh_tunnel::state_text(state))};
    return http::json_text(200, record::to_json_text(answer));
}

// The jump host to test: the stored one with the body's values over it. The
// stored password is kept only while host, port and user are the stored ones,
// so a request cannot send it to another server.
std::expected<kestrova::settings::SshTunnelConfig, http::Response> merged_config(
    const kestrova::db::ssh_tunnel::SshTunnelManager& manager,
    std::optional<kestrova::settings::SshTunnelConfig> stored, const std::optional<TestConnectionBody>& body) {
    // This copies, leaving `stored` unchanged for the comparison further down.
    auto config = stored.value_or(kestrova::settings::SshTunnelConfig{});
    // With nothing stored, the defaults of SshTunnelConfig fill in what the body leaves out,
    // except for the password.
    if (!stored) config.password.clear();
    if (!body) return config;
    if (body->host) config.host = *body->host;
    if (body->port) config.port = *body->port;
    if (body->username) config.username = *body->username;
    // A password in the body wins whether or not the host changed. It is encrypted first because
    // the config carries its password in protected form.
    if (body->password) {
        auto protected_password = manager.encrypt_password(*body->password);
        if (!protected_password)
            return std::unexpected(http::error(500, "Failed to encrypt password: " + protected_password.error().text));
        config.password = std::move(*protected_password);
    } else if (stored &&
               (config.host != stored->host || config.port != stored->port || config.username != stored->username)) {
        // The merged values are compared, not the presence of fields: a body that repeats the
        // stored host keeps the password, while one that changes port 22 to 2222 and gives no
        // password loses it.
        config.password.clear();
    }
    return config;
}

}  // namespace

Task<http::Response> tunnel_status(const TunnelsContext& ctx, http::Request&) {
    std::vector<std::string> ids;
    {
        auto doc = co_await ctx.settings->read();
        for (const auto& rule : doc->sshTunnelRules) ids.push_back(rule.id);
    }
    auto statuses = ctx.manager->get_status();
    // The manager may still report a rule that the settings no longer have; such entries are
    // dropped.
    std::erase_if(statuses,
                  [&](const TunnelStatus& s) { return std::find(ids.begin(), ids.end(), s.rule_id) == ids.end(); });
    // Rules the manager has no status for are shown as stopped. They follow the manager's own
    // entries: with rules a, b, c and statuses for c and x, the answer lists c, a, b.
    for (const auto& id : ids) {
        bool listed = std::any_of(statuses.begin(), statuses.end(),
                                  [&](const TunnelStatus& s) { return s.rule_id == id; });
        if (!listed) statuses.push_back(TunnelStatus{id, TunnelState::stopped, std::nullopt});
    }
    TunnelListAnswer answer;
    for (const auto& status : statuses) answer.tunnels.push_back(status_entry(status));
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> start_tunnel(const TunnelsContext& ctx, http::Request& req) {
    const std::string rule_id(req.param("ruleId").value_or(""));
    // Optionals declared outside the scope let both copies outlive the read guard.
    std::optional<kestrova::settings::SshTunnelConfig> config;
    std::optional<kestrova::settings::SshTunnelRule> rule;
    {
        auto doc = co_await ctx.settings->read();
        // Checked before the rule, so without an SSH configuration even an unknown id gets 400,
        // not 404.
        if (!doc->sshTunnelConfig) co_return http::error(400, "No SSH configuration found");
        auto it = std::find_if(doc->sshTunnelRules.begin(), doc->sshTunnelRules.end(),
                               [&](const kestrova::settings::SshTunnelRule& r) { return r.id == rule_id; });
        if (it == doc->sshTunnelRules.end()) co_return http::error(404, "Rule not found");
        config = *doc->sshTunnelConfig;
        rule = *it;
    }
    // The task is named before it is awaited because g++ 12 destroys temporaries of a co_await
    // expression twice; the stop and test calls below keep the same form.
    auto start = ctx.manager->start_tunnel(std::move(*config), std::move(*rule));
    co_await std::move(start);
    // Gives the tunnel time to move on from its first state, so that the answer can already show a
    // quick success or failure.
    co_await sleep_for(ctx.start_answer_delay);
    auto status = ctx.manager->status_of(rule_id);
    // A rule the manager has no status for after the wait is answered as starting. Only the state
    // is sent; an error text has to be fetched from the status route.
    co_return state_answer(status ? status->state : TunnelState::starting);
}

// The id is not looked up in the settings, so a rule that was deleted while its tunnel ran can
// still be stopped, and there is no 404 here.
Task<http::Response> stop_tunnel(const TunnelsContext& ctx, http::Request& req) {
    auto stop = ctx.manager->stop_tunnel(std::string(req.param("ruleId").value_or("")));
    co_await std::move(stop);
    co_return state_answer(TunnelState::stopped);
}

Task<http::Response> test_connection(const TunnelsContext& ctx, http::Request& req) {
    auto body = co_await http::optional_json_body<TestConnectionBody>(req);
    // Only a body that could not be read ends here. A missing one arrives as an empty optional,
    // and the stored configuration is then tested as it is.
    if (!body) co_return std::move(body.error());
    std::optional<kestrova::settings::SshTunnelConfig> stored;
    {
        auto doc = co_await ctx.settings->read();
        stored = doc->sshTunnelConfig;
    }
    auto config = merged_config(*ctx.manager, std::move(stored), *body);
    if (!config) co_return std::move(config.error());
    // Checked after the merge, so a stored host together with a username from the body is enough.
    if (config->host.empty() || config->username.empty()) co_return http::error(400, "Host and username are required");
    auto test = ctx.manager->test_connection(std::move(*config));
    auto outcome = co_await std::move(test);
    // A failed connection is still a 200, with success false and the reason in `error`; error
    // statuses are kept for requests that never got as far as a test.
    TestConnectionAnswer answer{outcome.has_value(), std::nullopt};
    if (!outcome) answer.error = std::move(outcome.error().text);
    co_return http::json_text(200, record::to_json_text(answer));
}

}  // namespace kestrova::routes::tunnels
