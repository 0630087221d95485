/*
 * Sends requests to an agent under a time limit, builds the initialize request and reads the
 * agent's answers. request_within turns a passed limit into an ordinary internal error, and
 * is_no_answer recognises that error by its code, its absent data and the start of its text, so
 * the two must change together. The readers take members of the expected type and pass over the
 * rest, so an odd answer gives defaults, not a failure.
 */
#include "acp_manager/agent_requests.hpp"

#include <cstdio>

#include "util/with_timeout.hpp"

namespace kestrova::acp_manager {

namespace {

std::string text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json text_or_null(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

}  // namespace

// The prefix must match the text built in request_within. That error carries no data, so one with
// data is taken as the agent's own.
bool is_no_answer(const jsonrpc::Error& error) {
    return error.code == jsonrpc::Error::internal_error().code && !error.data &&
           error.message.starts_with("no answer within ");
}

std::string seconds_text(std::chrono::steady_clock::duration limit) {
    // Parts below a millisecond are cut off. 60000 ms divides evenly and gives "60"; 1500 ms
    // leaves 500 and goes through %g, which drops trailing zeros and gives "1.5".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(ms) / 1000.0);
    return text;
}

Task<Answer> request_within(std::shared_ptr<jsonrpc::Connection> rpc, std::string method, Json params,
                            std::chrono::steady_clock::duration limit) {
    // Two layers: the outer value is empty when the limit passed, the inner one is the agent's
    // result or its error. Only the outer case is rewritten below.
    auto answer = co_await util::with_timeout(rpc->request(std::move(method), std::move(params)), limit);
    if (!answer)
        co_return std::unexpected(jsonrpc::Error{jsonrpc::Error::internal_error().code,
                                                 "no answer within " + seconds_text(limit) + " seconds", std::nullopt});
    co_return std::move(*answer);
}

Json initialize_request() {
    Json fs = Json::object();
    fs["readTextFile"] = true;
    fs["writeTextFile"] = true;
    Json capabilities = Json::object();
    capabilities["fs"] = std::move(fs);
    capabilities["terminal"] = true;
    Json client = Json::object();
    client["name"] = "kestrova";
    client["version"] = "0.1.0";
    Json request = Json::object();
    request["protocolVersion"] = 1;
    request["clientCapabilities"] = std::move(capabilities);
    request["clientInfo"] = std::move(client);
    return request;
}

AgentHandshake read_initialize_answer(const Json& answer) {
    AgentHandshake handshake;
    if (!answer.is_object()) return handshake;
    if (auto info = answer.find("agentInfo"); info != answer.end() && info->is_object()) {
        Json out = Json::object();
        out["name"] = text_member(*info, "name");
        out["title"] = text_or_null(*info, "title");
        out["version"] = text_member(*info, "version");
        handshake.agent_info = std::move(out);
    }
    if (auto methods = answer.find("authMethods"); methods != answer.end() && methods->is_array()) {
        for (const auto& method : *methods) {
            // Entries that are not objects are skipped, so the list can be shorter than the
            // agent's.
            if (!method.is_object()) continue;
            Json out = Json::object();
            out["id"] = text_member(method, "id");
            out["name"] = text_member(method, "name");
            out["description"] = text_or_null(method, "description");
            handshake.auth_methods.push_back(std::move(out));
        }
    }
    if (auto caps = answer.find("agentCapabilities"); caps != answer.end() && caps->is_object()) {
        if (auto load = caps->find("loadSession"); load != caps->end() && load->is_boolean())
            handshake.load_session = load->get<bool>();
        // Unlike loadSession, which must be a boolean, resume counts as announced by any value but
        // null: an empty object is enough, and so is false.
        if (auto session = caps->find("sessionCapabilities"); session != caps->end() && session->is_object())
            if (auto resume = session->find("resume"); resume != session->end() && !resume->is_null())
                handshake.resume = true;
    }
    return handshake;
}

// Gives a copy, so the result stays usable after the answer is moved or gone.
std::optional<Json> answer_member(const Json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return std::nullopt;
    return *it;
}

}  // namespace kestrova::acp_manager
