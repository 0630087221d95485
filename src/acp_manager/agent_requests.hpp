#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "jsonrpc/connection.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, jsonrpc::Error>;

// Sends a request to the agent and waits at most `limit` for its answer. A
// request that outlives its limit is abandoned (its late answer is dropped)
// and fails with "no answer within <n> seconds".
Task<Answer> request_within(std::shared_ptr<jsonrpc::Connection> rpc, std::string method, Json params,
                            std::chrono::steady_clock::duration limit);

// Whether a request failed because its limit passed.
bool is_no_answer(const jsonrpc::Error& error);

// "60" for a minute, "0.25" for a quarter of a second.
std::string seconds_text(std::chrono::steady_clock::duration limit);

// What the agent answered to "initialize" that the connection keeps.
struct AgentHandshake {
    std::optional<Json> agent_info;     // {"name", "title" or null, "version"}
    Json auth_methods = Json::array();  // [{"id", "name", "description" or null}]
    bool load_session = false;
    bool resume = false;  // `resume` announced in the session capabilities
};

Json initialize_request();
AgentHandshake read_initialize_answer(const Json& answer);

// A member of a session answer made into the session's value: absent when
// missing or null.
std::optional<Json> answer_member(const Json& answer, const char* key);

}  // namespace kestrova::acp_manager
