// The body of the settings update (PUT /api/settings) read from its text: the
// three states of every key, the nested records, and the exact refusals as the
// route answers them.

#include <gtest/gtest.h>

#include "http/json_body.hpp"
#include "settings/partial_settings.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {

// The default type for body(), so that a test about the JSON text is not stopped earlier by the
// 415 check.
constexpr std::string_view json_type = "application/json";

// Runs the content type check and the parser in one call, as both sit behind parse_json_body. A
// refusal comes back as a ready http::Response, so the tests can compare the status, text and
// headers the client would get.
std::expected<PartialAppSettings, http::Response> body(std::string_view text, std::string_view type = json_type) {
    return http::parse_json_body<PartialAppSettings>(type, text);
}

// "status text" of a refusal, or "accepted".
std::string answer(std::string_view text) {
    // The status goes in front of the text, which is why data_prefix and syntax_prefix below start
    // with their number.
    auto r = body(text);
    if (r) return "accepted";
    return std::to_string(r.error().status) + " " + std::string(r.error().body_text());
}

// Uses EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
// void. After a refusal the caller gets a default record and runs on, so its later failures may
// merely follow from the one reported here.
PartialAppSettings accepted(std::string_view text) {
    auto r = body(text);
    EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().body_text());
    return r ? std::move(*r) : PartialAppSettings{};
}

// The two kinds of refusal differ in status as well as text: 422 for JSON that does not fit the
// record, 400 for text the parser cannot go on with. A positional array with too many elements
// counts as the second kind, one with too few as the first.
constexpr const char* data_prefix = "422 Failed to deserialize the JSON body into the target type: ";
constexpr const char* syntax_prefix = "400 Failed to parse the request body as JSON: ";

// The parameter is a std::string because two plain character pointers cannot be joined with +.
std::string data(const std::string& m) { return data_prefix + m; }
std::string syntax(const std::string& m) { return syntax_prefix + m; }

}  // namespace

TEST(SettingsUpdateBody, ContentTypes) {
    // The body is acceptable in itself, so the refusal can only come from the type.
    EXPECT_EQ(body("{}", "text/plain").error().status, 415u);
    EXPECT_EQ(body("{}", "text/plain").error().body_text(), "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(body("{}", "text/plain").error().headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(http::parse_json_body<PartialAppSettings>(std::nullopt, "{}"));
    // Letter case and parameters after the semicolon do not matter, and a subtype ending in +json
    // is as good as json itself.
    for (auto ok : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                    "application/merge-patch+json", "application/problem+json ; q=1"})
        EXPECT_TRUE(body("{}", ok)) << ok;
    // A match on a mere part of the name must not pass: jsonx only begins like json, x-json-ish
    // only contains it, and +json needs something before the plus.
    for (auto bad : {"application/jsonx", "application/+json", "text/json", "json", "application/x-json-ish", ""})
        EXPECT_FALSE(body("{}", bad)) << bad;
}

// An update must tell a key left out, a key set to null and a key with a value apart. Each
// nullable key therefore has is_absent, is_null and a value, and a parser that folded null into
// absent would fail here.
TEST(SettingsUpdateBody, ThreeStates) {
    auto empty = accepted("{}");
    EXPECT_TRUE(empty.defaultCli.is_absent());
    EXPECT_TRUE(empty.goalAgent.is_absent());
    // A record may also be written as an array, its fields filled by position. Positions past the
    // end are absent, not null.
    EXPECT_TRUE(accepted("[]").databaseCliTools.is_absent());

    auto cli = accepted(R"({"defaultCli":null})");
    EXPECT_TRUE(cli.defaultCli.is_null());
    EXPECT_TRUE(cli.terminalShell.is_absent());
    EXPECT_EQ(accepted(R"({"defaultCli":"auggie"})").defaultCli.value(), "auggie");

    // Unknown keys are skipped whatever their value, and even when repeated, while a repeated
    // known key is refused. Names are case-sensitive: "Agents" is an unknown key, so its null does
    // not reach agents.
    auto skipped = accepted(
        R"({"accessKeyHash":"x","sessionSecret":1,"claws":[{}],"Agents":null,"unknown":1,"unknown":2})");
    EXPECT_TRUE(skipped.agents.is_absent());

    EXPECT_EQ(accepted(R"({"\u0061gents":[]})").agents.value().size(), 0u);
    auto arr = accepted(R"(["pwsh"])");
    EXPECT_EQ(arr.terminalShell.value(), "pwsh");
    EXPECT_TRUE(arr.terminalShellArgs.is_absent());
    auto nulls = accepted("[null,null]");
    EXPECT_TRUE(nulls.terminalShell.is_null());
    EXPECT_TRUE(nulls.terminalShellArgs.is_null());
    // The largest 64-bit unsigned number. Passing through a signed integer or a double on the way
    // would change it.
    EXPECT_EQ(accepted(R"({"tabDelayMs":18446744073709551615})").tabDelayMs.value(), 18446744073709551615u);

    // The nested record keeps the three states for its own keys. "promptTemplate" lacks the final
    // s, so it is skipped as unknown and promptTemplates stays absent.
    auto goal = accepted(R"({"goalAgent":{"agentId":null,"defaultMaxIterations":25,"promptTemplate":"x"}})");
    ASSERT_TRUE(goal.goalAgent.has_value());
    EXPECT_TRUE(goal.goalAgent.value().agentId.is_null());
    EXPECT_EQ(goal.goalAgent.value().defaultMaxIterations.value(), 25u);
    EXPECT_TRUE(goal.goalAgent.value().promptTemplates.is_absent());
    auto goal_array = accepted(R"({"goalAgent":["a",null]})");
    EXPECT_EQ(goal_array.goalAgent.value().agentId.value(), "a");
    EXPECT_TRUE(goal_array.goalAgent.value().promptTemplates.is_null());
    EXPECT_TRUE(goal_array.goalAgent.value().handoffTemplate.is_absent());
    // Null for the whole record and an empty object are different updates: the first is the null
    // state, the second is a value whose keys were all left out.
    EXPECT_TRUE(accepted(R"({"goalAgent":null})").goalAgent.is_null());
    EXPECT_TRUE(accepted(R"({"goalAgent":{}})").goalAgent.has_value());
}

TEST(SettingsUpdateBody, NestedRecords) {
    // Both notations may be mixed in one list. By position the port comes before the label, while
    // in an object the order of keys is free.
    auto ports = accepted(R"({"forwardedPorts":[[3000,"web"],{"label":"api","port":8080}]})");
    ASSERT_EQ(ports.forwardedPorts.value().size(), 2u);
    EXPECT_EQ(ports.forwardedPorts.value()[1].port, 8080);

    // Plain nested records have defaults instead of three states: a port left out becomes 22 and a
    // password left out becomes empty. An explicit null password is refused, as Refusals shows.
    auto host = accepted(R"({"sshTunnelConfig":{"host":"h","username":"u"}})");
    EXPECT_EQ(host.sshTunnelConfig.value().port, 22);
    EXPECT_EQ(host.sshTunnelConfig.value().password, "");

    auto rule = accepted(
        R"({"sshTunnelRules":[{"id":"r","label":"l","direction":"local","localPort":1,"remotePort":2}]})");
    EXPECT_EQ(rule.sshTunnelRules.value()[0].remoteHost, "localhost");

    // "LineNumbers" is unknown because of its capital, so lineNumbers keeps its default of true.
    auto editor = accepted(R"({"editor":{"minimap":false,"LineNumbers":false}})");
    EXPECT_FALSE(editor.editor.value().minimap);
    EXPECT_TRUE(editor.editor.value().lineNumbers);
    // A short array is fine where the remaining fields have defaults. The single element lands in
    // lineNumbers, the first field.
    EXPECT_FALSE(accepted(R"({"editor":[false]})").editor.value().lineNumbers);
    // A whole number is accepted for a floating point field. The reverse is not: 1e2 is refused
    // for the integer tabOrder.
    EXPECT_EQ(accepted(R"({"terminal":{"lineHeight":2}})").terminal.value().lineHeight, 2.0);

    // env is a map and not a record, so a repeated key is no error and the last value wins: A ends
    // up as 2. The second agent gives all ten fields by position, builtin being the eighth. The
    // first leaves out mode, which falls back to pty.
    auto agent = accepted(R"({"agents":[{"id":"a","name":"A","command":"c","env":{"A":"1","A":"2"}},)"
                          R"(["a","A","pty","x",[],{},null,true,null,null]]})");
    EXPECT_EQ(agent.agents.value()[0].mode, "pty");
    EXPECT_EQ(agent.agents.value()[0].env.begin()->second, "2");
    EXPECT_TRUE(agent.agents.value()[1].builtin);

    auto tools = accepted(R"({"databaseCliTools":["/x"]})");
    EXPECT_EQ(tools.databaseCliTools.value().pgDumpPathOverride, "/x");
    EXPECT_TRUE(accepted(R"({"databaseCliTools":null})").databaseCliTools.is_null());

    // An enum value may be a plain string or an object with the variant as its only key and null
    // as its value. The second connection stops after 16 of 20 positions, which works because the
    // last four may be left out.
    auto conns = accepted(R"({"databaseConnections":[{"id":"d","name":"n","driver":{"redis":null},"password":"p"},)"
                          R"(["d2","n","sqlite",null,null,null,null,null,null,null,"/db",[],null,null,null,null]]})");
    EXPECT_EQ(conns.databaseConnections.value()[0].driver, DbDriver::redis);
    EXPECT_EQ(conns.databaseConnections.value()[1].filePath, "/db");
    EXPECT_EQ(accepted(R"({"databaseSafeModeDefault":{"off":null}})").databaseSafeModeDefault.value(),
              DatabaseSafeMode::off);
}

// A bad value is reported under its own path, such as forwardedPorts[0].port, while a missing or
// duplicate field is reported under the record that holds it. The column is the last byte of a
// wrong number or string, the closing brace for a missing field, and the byte after the key for a
// duplicate: in {"agents":null,"agents":[]} the second key fills columns 16 to 23, so the error
// says 24.
TEST(SettingsUpdateBody, Refusals) {
    // In "invalid length N", N is the zero-based position of the first missing field without a
    // default, not the number of elements given. For ["h"] as sshTunnelConfig, position 0 is the
    // host, position 1 is the port, which defaults to 22, and position 2 is the username, so the
    // message says 2. Changing the order or the defaults of a record's fields therefore changes
    // these texts.
    const std::pair<const char*, std::string> cases[] = {
        {"", syntax("EOF while parsing a value at line 1 column 0")},
        {"   ", syntax("EOF while parsing a value at line 1 column 3")},
        {R"("x")", data("invalid type: string \"x\", expected struct PartialAppSettings at line 1 column 3")},
        {"5", data("invalid type: integer `5`, expected struct PartialAppSettings at line 1 column 1")},
        {"true", data("invalid type: boolean `true`, expected struct PartialAppSettings at line 1 column 4")},
        {R"({"agents":null,"agents":[]})", data("duplicate field `agents` at line 1 column 24")},
        {R"({"tabDelayMs":-1})", data("tabDelayMs: invalid value: integer `-1`, expected u64 at line 1 column 16")},
        {R"({"tabDelayMs":1.5})",
         data("tabDelayMs: invalid type: floating point `1.5`, expected u64 at line 1 column 17")},
        {R"({"tabDelayMs":"5"})", data("tabDelayMs: invalid type: string \"5\", expected u64 at line 1 column 17")},
        {R"({"tabDelayMs":5)", syntax("EOF while parsing an object at line 1 column 15")},
        {R"({"tabDelayMs" 5})", syntax("expected `:` at line 1 column 15")},
        {R"({"tabDelayMs")", syntax("EOF while parsing an object at line 1 column 13")},
        {R"({"defaultCli":nul})", syntax("defaultCli: expected ident at line 1 column 18")},
        {R"({"soundOnPromptEnd":"yes"})",
         data("soundOnPromptEnd: invalid type: string \"yes\", expected a boolean at line 1 column 25")},
        {R"({"terminalShellArgs":["a",1]})",
         data("terminalShellArgs[1]: invalid type: integer `1`, expected a string at line 1 column 27")},
        {R"({"unknown":[1,2})", syntax("unknown: expected `,` or `]` at line 1 column 16")},
        {R"({"forwardedPorts":[{"port":3000}]})", data("forwardedPorts[0]: missing field `label` at line 1 column 32")},
        {R"({"forwardedPorts":[{"port":70000,"label":"x"}]})",
         data("forwardedPorts[0].port: invalid value: integer `70000`, expected u16 at line 1 column 32")},
        {R"({"forwardedPorts":[{"port":3000.5,"label":"x"}]})",
         data("forwardedPorts[0].port: invalid type: floating point `3000.5`, expected u16 at line 1 column 33")},
        {R"({"forwardedPorts":[{"port":1,"port":2,"label":"x"}]})",
         data("forwardedPorts[0]: duplicate field `port` at line 1 column 36")},
        {R"({"forwardedPorts":[null]})",
         data("forwardedPorts[0]: invalid type: null, expected struct ForwardedPort at line 1 column 23")},
        {R"({"forwardedPorts":{}})",
         data("forwardedPorts: invalid type: map, expected a sequence at line 1 column 18")},
        {R"({"forwardedPorts":[[3000,"web",1]]})",
         syntax("forwardedPorts[0]: trailing characters at line 1 column 32")},
        {R"({"sshTunnelConfig":{"host":"h","username":"u","password":null}})",
         data("sshTunnelConfig.password: invalid type: null, expected a string at line 1 column 61")},
        {R"({"sshTunnelConfig":["h"]})",
         data(
             "sshTunnelConfig: invalid length 2, expected struct SshTunnelConfig with 4 elements at line 1 column 24")},
        {R"({"sshTunnelConfig":["h",22,"u","p","x"]})",
         syntax("sshTunnelConfig: trailing characters at line 1 column 36")},
        {R"({"sshTunnelRules":[["r","l","local",1]]})",
         data(
             "sshTunnelRules[0]: invalid length 5, expected struct SshTunnelRule with 7 elements at line 1 column 38")},
        {R"({"projects":[["i","p","n",0,null,"c"]]})",
         data("projects[0]: invalid length 6, expected struct SettingsProject with 12 elements at line 1 column 37")},
        {R"({"projects":[{"id":"i","name":"n"}]})", data("projects[0]: missing field `path` at line 1 column 34")},
        {R"({"layoutPresets":[{"id":"i","name":"n","tree":{},"createdAt":"c"}]})",
         data("layoutPresets[0].tree: invalid type: map, expected a string at line 1 column 46")},
        {R"({"databaseCliTools":{"psqlPathOverride":5}})",
         data("databaseCliTools.psqlPathOverride: invalid type: integer `5`, expected a string at line 1 column 41")},
        {R"({"databaseCliTools":{"pgDumpPathOverride":"a","pgDumpPathOverride":"b"}})",
         data("databaseCliTools: duplicate field `pgDumpPathOverride` at line 1 column 67")},
        {R"({"agents":[["a","A"]]})",
         data("agents[0]: invalid length 3, expected struct AgentEntry with 10 elements at line 1 column 20")},
        {R"({"agents":[{"id":"a"}]})", data("agents[0]: missing field `name` at line 1 column 21")},
        {R"({"agents":[{"id":"a","name":"A","command":"c","args":["x",null]}]})",
         data("agents[0].args[1]: invalid type: null, expected a string at line 1 column 62")},
        {R"({"sessions":[["i","p","t"]]})",
         data("sessions[0]: invalid length 6, expected struct SettingsSession with 11 elements at line 1 column 26")},
        {R"({"sessions":[{"id":"i","projectId":"p","title":"t","createdAt":"c","updatedAt":"u","tabOrder":1e2}]})",
         data("sessions[0].tabOrder: invalid type: floating point `100.0`, expected i32 at line 1 column 97")},
        {R"({"goalAgent":5})",
         data("goalAgent: invalid type: integer `5`, expected struct PartialGoalAgentConfig at line 1 column 14")},
        {R"({"goalAgent":{"agentId":"a","agentId":"b"}})",
         data("goalAgent: duplicate field `agentId` at line 1 column 38")},
        {R"({"goalAgent":{"promptTemplates":[{"id":"a","name":"b","content":"c"},{"id":"a","name":"b"}]}})",
         data("goalAgent.promptTemplates[1]: missing field `content` at line 1 column 90")},
        {R"({"goalAgent":{"criteriaPresets":[{"id":"a","name":"b","criteria":["x","y",5]}]}})",
         data(
             "goalAgent.criteriaPresets[0].criteria[2]: invalid type: integer `5`, expected a string at line 1 column 75")},
        {R"({"goalAgent":["a",null,null,null,null,null]})",
         syntax("goalAgent: trailing characters at line 1 column 39")},
        {R"({"editor":{"minimap":null}})",
         data("editor.minimap: invalid type: null, expected a boolean at line 1 column 25")},
        {R"({"terminal":{"fontWeight":-400}})",
         data("terminal.fontWeight: invalid value: integer `-400`, expected u32 at line 1 column 30")},
        {R"({"databaseConnections":[{"id":"d","name":"n","driver":"Postgres"}]})",
         data(
             "databaseConnections[0].driver: unknown variant `Postgres`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, "
             "`mongo`, `redis` at line 1 column 64")},
        {R"({"databaseConnections":[{"id":"d","name":"n","driver":null}]})",
         syntax("databaseConnections[0].driver: expected value at line 1 column 55")},
        {R"({"databaseConnections":[{"id":"d","name":"n","driver":"redis","sshTunnel":{"host":"h","user":"u","remoteHost":"r","remotePort":70000}}]})",
         data(
             "databaseConnections[0].sshTunnel.remotePort: invalid value: integer `70000`, expected u16 at line 1 column 132")},
        {R"({"databaseConnections":[["d","n","redis"]]})",
         data(
             "databaseConnections[0]: invalid length 3, expected struct DatabaseConnection with 20 elements at line 1 column 41")},
        {R"({"databaseSafeModeDefault":"readonly"})",
         data(
             "databaseSafeModeDefault: unknown variant `readonly`, expected one of `read-only`, `strict`, `confirm-destructive`, `off` at line 1 column 37")},
        {R"({"databaseSafeModeDefault":[]})", syntax("databaseSafeModeDefault: expected value at line 1 column 28")},
    };
    // The whole answer is compared, so a change in wording, path or column fails the case.
    for (const auto& [text, expected] : cases) EXPECT_EQ(answer(text), expected) << text;

    // One element more than the record has fields. Each null with the bracket or comma before it
    // takes five columns, so the 36th ends at column 180, the comma is 181 and the refused 37th
    // starts at 182. A new field in PartialAppSettings moves this number.
    std::string too_long = "[";
    for (int i = 0; i < 37; ++i) too_long += i ? ",null" : "null";
    too_long += "]";
    EXPECT_EQ(answer(too_long), syntax("trailing characters at line 1 column 182"));
}

TEST(SettingsUpdateBody, NestingLimit) {
    // The value of an unknown key is still read through to its end, and 200 levels of arrays must
    // not be too deep for that.
    std::string deep_unknown = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(answer(deep_unknown), "accepted");
    std::string deep_record = R"({"forwardedPorts":[{"port":1,"label":"x","extra":)" + std::string(300, '{');
    // Only the status is compared, so the test does not fix which syntax error is reported or
    // where.
    EXPECT_EQ(answer(deep_record).substr(0, 3), "400");
}
