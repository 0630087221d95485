/*
 * Drives the model client against a local fake server and checks both directions: the request that
 * arrives there and the events that come back. A test sets the server's answer first, then starts
 * a completion and reads its channel, usually until it closes. Text arrives as chunk events, and a
 * last event of kind done or error tells how the request ended. Failures are therefore checked as
 * items in the channel and not as exceptions.
 */
#include "ai/llm_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_model_server.hpp"
#include "support/io_threads.hpp"

namespace kestrova::ai {
namespace {

using namespace std::chrono_literals;
using test::FakeModelAnswer;
using test::FakeModelServer;

// Every item of the request's channel, Done or Error included.
std::vector<LlmEvent> collect(LlmRequest request, LlmClientLimits limits = {}) {
    // The coroutine runs to its end before run_task returns, so the tests can look at the whole
    // list, and at what the server received, in ordinary code.
    return test::run_task([&]() -> Task<std::vector<LlmEvent>> {
        // The loop below stops when recv yields no value, which means that the channel is closed;
        // the item that ended the request is then the last one in the list.
        auto receiver = spawn_completion(std::move(request), limits);
        std::vector<LlmEvent> items;
        while (auto item = co_await receiver.recv()) items.push_back(std::move(*item));
        co_return items;
    });
}

// Joins only the chunk texts, so a test can compare the whole answer without caring how it was
// divided into events.
std::string chunks_of(const std::vector<LlmEvent>& items) {
    std::string text;
    for (const auto& item : items)
        if (item.kind == LlmEvent::Kind::chunk) text += item.text;
    return text;
}

// The extra slashes at the end of the URL must not show up in the request path, and the check mark
// in the prompt shows that text outside ASCII reaches the JSON body as it is.
LlmRequest request_to(const FakeModelServer& server, ProviderKind kind, std::optional<std::string> key = "sk-test") {
    LlmRequest request;
    request.provider_url = server.url() + "///";
    request.model = "m1";
    request.prompt = "write ✓";
    request.api_key = std::move(key);
    request.kind = kind;
    return request;
}

// Splits `body` into pieces of `size` bytes, cutting through characters and events.
std::vector<std::string> pieces_of(const std::string& body, std::size_t size) {
    std::vector<std::string> pieces;
    // The last piece may be shorter: 10 bytes in pieces of 4 give 4, 4 and 2. The size must be
    // above zero, or the loop would not move on.
    for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
    return pieces;
}

// Sends the same prompt in the three provider styles and compares path, body and headers with what
// each one expects.
TEST(LlmClient, SpeaksEachProviderStyle) {
    FakeModelServer server;
    const std::vector<std::string> answer = {"feat: add ", "caf\xC3\xA9 ", "\xF0\x9F\x98\x80"};
    struct Style {
        ProviderKind kind;
        std::string body;
        std::string path;
        std::string json;
    };
    // The Ollama body has no max_tokens field, unlike the other two.
    const std::vector<Style> styles = {
        {ProviderKind::openai_compatible, test::openai_stream(answer), "/v1/chat/completions",
         R"({"model":"m1","messages":[{"role":"user","content":"write ✓"}],"stream":true,"max_tokens":4096})"},
        {ProviderKind::anthropic, test::anthropic_stream(answer), "/v1/messages",
         R"({"model":"m1","messages":[{"role":"user","content":"write ✓"}],"stream":true,"max_tokens":4096})"},
        {ProviderKind::ollama, test::ollama_stream(answer), "/api/chat",
         R"({"model":"m1","messages":[{"role":"user","content":"write ✓"}],"stream":true})"},
    };
    for (const auto& style : styles) {
        // Pieces of one byte tear each multi-byte character apart, and pieces of 7 cut events at
        // changing places; the joined text must be the same each time.
        for (std::size_t size : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            server.answer(FakeModelAnswer{200, {}, pieces_of(style.body, size)});
            auto items = collect(request_to(server, style.kind));
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(chunks_of(items), "feat: add caf\xC3\xA9 \xF0\x9F\x98\x80") << style.path << " " << size;
            EXPECT_EQ(items.back().kind, LlmEvent::Kind::done);
        }
        // The three sizes send identical requests, so looking at the last one is enough.
        const auto sent = server.requests().back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, style.path);
        EXPECT_EQ(sent.body, style.json);
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.header("user-agent"), "kestrova-commit-message/1.0");
        const bool openai = style.kind == ProviderKind::openai_compatible;
        const bool anthropic = style.kind == ProviderKind::anthropic;
        // An empty optional stands for a header that was not sent. The key travels in exactly one
        // header for the first two styles and in none for Ollama, although the request carries a
        // key there too.
        EXPECT_EQ(sent.header("authorization"), openai ? std::optional<std::string>("Bearer sk-test") : std::nullopt);
        EXPECT_EQ(sent.header("x-api-key"), anthropic ? std::optional<std::string>("sk-test") : std::nullopt);
        EXPECT_EQ(sent.header("anthropic-version"),
                  anthropic ? std::optional<std::string>("2023-06-01") : std::nullopt);
    }
}

TEST(LlmClient, AnEmptyKeySendsNoKeyHeader) {
    FakeModelServer server;
    // The stream has the OpenAI shape for both kinds. That does no harm, because the events are
    // thrown away and only the request headers are checked.
    server.answer(FakeModelAnswer{200, {}, {test::openai_stream({"x"})}});
    for (auto kind : {ProviderKind::openai_compatible, ProviderKind::anthropic}) {
        collect(request_to(server, kind, ""));
        EXPECT_FALSE(server.requests().back().header("authorization"));
        EXPECT_FALSE(server.requests().back().header("x-api-key"));
    }
}

TEST(LlmClient, FailuresArriveAsOneErrorItem) {
    FakeModelServer server;
    // One two-byte character and 999 letters. The error text keeps 200 characters, not bytes: the
    // accented one and 199 letters, 201 bytes in all.
    const std::string long_body = "\xC3\xA9" + std::string(999, 'e');
    struct Case {
        std::string name;
        FakeModelAnswer answer;
        std::string chunks;
        std::string error;
    };
    // The last row shows that text decoded before a failure is still delivered: "ok" arrives as a
    // chunk and the error follows it. The byte 0xFF cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"401", {401, {}, {"nope"}}, "", "authentication failed"},
        {"403 without body", {403, {}, {}}, "", "authentication failed"},
        {"500 keeps 200 characters",
         {500, {}, {long_body}},
         "",
         "provider returned HTTP 500: \xC3\xA9" + std::string(199, 'e')},
        {"redirects are not followed",
         {302, {{"Location", "http://127.0.0.1:9/elsewhere"}}, {"moved"}},
         "",
         "provider returned HTTP 302: moved"},
        {"invalid utf-8 after a chunk",
         {200, {}, {test::openai_stream({"ok"}).substr(0, 54), "\xFF\n\n"}},
         "ok",
         "mid-stream error: invalid utf-8 in stream: "},
    };
    for (const auto& c : cases) {
        server.answer(c.answer);
        auto items = collect(request_to(server, ProviderKind::openai_compatible));
        ASSERT_FALSE(items.empty()) << c.name;
        EXPECT_EQ(chunks_of(items), c.chunks) << c.name;
        EXPECT_EQ(items.back().kind, LlmEvent::Kind::error) << c.name;
        // Only the start is compared, since the decoding error goes on with details about the
        // position.
        EXPECT_TRUE(items.back().text.starts_with(c.error)) << c.name << ": " << items.back().text;
    }
}

TEST(LlmClient, ConfigurationIsCheckedBeforeAnyTraffic) {
    FakeModelServer server;
    // URL and model are both blank here, so the message about the URL also shows which of the two
    // is checked first.
    auto blank_url = request_to(server, ProviderKind::ollama);
    blank_url.provider_url = "   ";
    blank_url.model = "";
    auto blank_model = request_to(server, ProviderKind::ollama);
    // White space alone counts as empty.
    blank_model.model = " \t";
    EXPECT_EQ(collect(blank_url).back().text, "provider config invalid: provider URL is empty");
    EXPECT_EQ(collect(blank_model).back().text, "provider config invalid: model is empty");
    // The server saw no request, so both errors came before anything was sent.
    EXPECT_TRUE(server.requests().empty());

    auto unreachable = request_to(server, ProviderKind::ollama);
    // The test counts on nothing listening on port 1. The settings are valid, so this failure
    // belongs to the network and has a different prefix.
    unreachable.provider_url = "http://127.0.0.1:1";
    EXPECT_TRUE(collect(unreachable).back().text.starts_with("network error: "));
}

TEST(LlmClient, SilencePastTheReadLimitEndsTheRequest) {
    FakeModelServer server;
    // Only the first 40 bytes of the stream go out, and the test relies on silence after them; the
    // read limit of one second then has to end the wait.
    server.answer(FakeModelAnswer{200, {}, {test::ollama_stream({"a"}).substr(0, 40)}, true});
    LlmClientLimits limits;
    limits.read = 1s;
    auto items = collect(request_to(server, ProviderKind::ollama), limits);
    EXPECT_EQ(items.back().kind, LlmEvent::Kind::error);
    EXPECT_TRUE(items.back().text.starts_with("mid-stream error: ")) << items.back().text;
    // Reporting the error is not enough: the client must also close its connection to the server.
    EXPECT_TRUE(server.wait_client_left());
}

TEST(LlmClient, DroppingTheReceiverStopsTheRequest) {
    FakeModelServer server;
    // The 60 bytes have to hold the first event complete, because the reader below waits for
    // exactly one item.
    server.answer(FakeModelAnswer{200, {}, {test::openai_stream({"first"}).substr(0, 60)}, true});
    auto first = test::run_task([&]() -> Task<std::optional<LlmEvent>> {
        // The receiver is local to the coroutine, so returning after the first item destroys it.
        // That is the departure under test.
        auto receiver = spawn_completion(request_to(server, ProviderKind::openai_compatible), LlmClientLimits{});
        co_return co_await receiver.recv();
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "first");
    EXPECT_TRUE(server.wait_client_left()) << "the provider's connection is closed soon after the reader left";
}

// Kinds are matched without regard to case but not trimmed, so " ollama" falls back to the OpenAI
// style like any unknown name. A base and a path are joined with exactly one slash, whether the
// base has three at its end or the path has none in front.
TEST(LlmClient, ProviderKindAndEndpoint) {
    EXPECT_EQ(parse_provider_kind("AnThRoPiC"), ProviderKind::anthropic);
    EXPECT_EQ(parse_provider_kind("OLLAMA"), ProviderKind::ollama);
    for (const char* other : {"openai", "", " ollama", "olama"})
        EXPECT_EQ(parse_provider_kind(other), ProviderKind::openai_compatible) << other;
    EXPECT_EQ(endpoint_url("http://h:1/base///", "/api/chat"), "http://h:1/base/api/chat");
    EXPECT_EQ(endpoint_url("http://h", "v1/messages"), "http://h/v1/messages");
}

}  // namespace
}  // namespace kestrova::ai
