/*
 * Runs commit message generation end to end: a request to the route reads the diff of a real git
 * repository, sends a prompt to a fake model server and relays the answer as server-sent events. A
 * test prepares the repository, the credential store and the model's answer, calls start() with a
 * settings document, and then reads the events or the prompt the model received. Once the stream
 * has begun, failures arrive as a last event of type error under status 200; refusals before that
 * are plain text with their own status.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commit_message/generation.hpp"
#include "db/secret_store.hpp"
#include "http/router.hpp"
#include "routes/commit_message/register.hpp"
#include "settings/app_settings.hpp"
#include "settings/defaults.hpp"
#include "settings/handle.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_model_server.hpp"
#include "support/git_repo.hpp"
#include "support/http_client.hpp"
#include "support/sse.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::commit_message {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeModelAnswer;

// The generation route alone, over a real repository and a fake model endpoint.
class GenerateRoute : public testing::Test {
protected:
    // The committed notes.txt gives later edits something to differ from; until a test changes a
    // file, the repository has nothing to commit.
    GenerateRoute() {
        repo = test::init_repo(dir / "repo");
        test::commit_file(repo, "notes.txt", "one\n");
        test::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    }

    settings::AppSettings document(const std::string& kind) const {
        auto doc = settings::default_settings();
        settings::SettingsProject project;
        // The same id as in the URL that events() requests.
        project.id = "p1";
        project.name = "repo";
        project.path = repo.string();
        doc.projects.push_back(project);
        doc.commitMessageProviderKind = kind;
        doc.commitMessageProviderUrl = model.url();
        doc.commitMessageModel = "m1";
        // The reference names the entry k1, which a test has to put into the store itself. Ollama
        // gets none because it needs no key.
        if (kind != "ollama") doc.commitMessageApiKeyRef = "commit-message-api-key:k1";
        return doc;
    }

    // Builds the route's context from the current members, so silence has to be set before this
    // call. Store contents and model answers can still change afterwards.
    void start(settings::AppSettings doc) {
        auto ctx = std::make_shared<routes::commit_message::CommitMessageContext>();
        ctx->settings = std::make_shared<settings::SettingsHandle>(std::move(doc), dir / "settings.json");
        ctx->secrets = std::make_shared<db::SecretStore>(
            store.seam(), db::fallback::KeySources{dir / "secret-store.key", {dir / "machine-id"}});
        ctx->limits.silence = silence;
        http::Router r;
        routes::commit_message::add_commit_message_generate_route(r, ctx);
        server = std::make_unique<test::TestServer>(std::move(r).handler());
    }

    // The events of one generation, as JSON values.
    std::vector<nlohmann::json> events(const std::string& query = "") {
        auto res = test::HttpClient(server->port()).get("/api/projects/p1/git/commit-message/generate" + query);
        // Holds for failed generations too, since they report their error inside the stream.
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.header("content-type"), "text/event-stream");
        std::vector<nlohmann::json> out;
        // Comment messages carry no JSON, and parsing them would throw.
        for (const auto& message : test::sse_messages(res.body))
            if (!message.is_comment()) out.push_back(nlohmann::json::parse(message.data));
        return out;
    }

    // Call this only after a request has reached the model: back() on an empty list is undefined.
    std::string last_prompt() const {
        auto sent = nlohmann::json::parse(model.requests().back().body);
        return sent["messages"][0]["content"];
    }

    // Members are destroyed in reverse order, so the server stops before the model, the store and
    // the folder that it uses.
    test::TempDir dir;
    fs::path repo;
    test::FakeModelServer model;
    test::FakeCredentialStore store;
    std::chrono::milliseconds silence = 45s;
    std::unique_ptr<test::TestServer> server;
};

// The JSON library turns a list of pairs that start with strings into an object, here with the
// members type and message.
nlohmann::json error_event(const std::string& message) { return {{"type", "error"}, {"message", message}}; }

TEST_F(GenerateRoute, RelaysTheAnswerOfEachProviderStyle) {
    struct Style {
        std::string kind;
        std::string body;
        std::optional<std::string> key_header;
    };
    const std::vector<std::string> answer = {"feat: ", "caf\xC3\xA9", "\n\nbody"};
    // Ollama's round runs with the key in the store as well, but its document does not refer to
    // it.
    store.put("commit-message-api-key:k1", "sk-secret");
    for (const Style& style : {Style{"openai", test::openai_stream(answer), "authorization"},
                               Style{"anthropic", test::anthropic_stream(answer), "x-api-key"},
                               Style{"ollama", test::ollama_stream(answer), std::nullopt}}) {
        // Odd splits: every 5 bytes, through characters and events.
        std::vector<std::string> pieces;
        // The last piece may be shorter, as substr stops at the end. A cut can fall between the
        // two bytes of "\xC3\xA9", so the reader has to join bytes before it decodes them.
        for (std::size_t at = 0; at < style.body.size(); at += 5) pieces.push_back(style.body.substr(at, 5));
        model.answer(FakeModelAnswer{200, {}, pieces});
        // Stops the old server before the next is built; assigning alone would have both running
        // for a moment over the same settings file.
        server.reset();
        start(document(style.kind));
        // Leaves "two" as an uncommitted line; without a change the route would answer that there
        // is nothing to commit.
        test::write_file(repo / "notes.txt", "one\ntwo\n");

        std::string text;
        const auto got = events();
        ASSERT_FALSE(got.empty()) << style.kind;
        // Leaves out the last event, which must be "done". How many chunks arrive is not fixed,
        // only their joined text.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) {
            EXPECT_EQ(got[i]["type"], "chunk");
            text += got[i]["text"].get<std::string>();
        }
        EXPECT_EQ(text, "feat: caf\xC3\xA9\n\nbody") << style.kind;
        EXPECT_EQ(got.back(), nlohmann::json({{"type", "done"}}));
        if (style.key_header) {
            // Compares the end only, so a scheme word before the key is accepted.
            EXPECT_TRUE(model.requests().back().header(*style.key_header)->ends_with("sk-secret")) << style.kind;
        }
    }
}

TEST_F(GenerateRoute, StagedChangesWinAndRulesAndSubjectReachThePrompt) {
    start(document("ollama"));
    model.answer(FakeModelAnswer{200, {}, {test::ollama_stream({"x"})}});
    test::write_file(repo / "staged.txt", "staged line\n");
    test::git(repo, {"add", "staged.txt"});
    // This edit is not added to the index, so the repository has staged and unstaged changes at
    // once.
    test::write_file(repo / "notes.txt", "unstaged line\n");
    test::write_file(repo / "AGENTS.md", "Write in French.\n");
    // Decodes to " fix: it "; the prompt must hold it trimmed, as "fix: it".
    events("?subject=%20fix%3A%20it%20");
    const std::string prompt = last_prompt();
    // The plus sign matters: "staged line" alone would also match inside "unstaged line".
    EXPECT_NE(prompt.find("+staged line"), std::string::npos);
    EXPECT_EQ(prompt.find("unstaged line"), std::string::npos);
    EXPECT_NE(prompt.find("Project rules:\nWrite in French.\n"), std::string::npos);
    EXPECT_NE(prompt.find("write the body below it:\nfix: it\n"), std::string::npos);

    // Empties the index but keeps the files, so the diff now has to come from the edited
    // notes.txt.
    test::git(repo, {"reset", "-q"});
    events();
    EXPECT_NE(last_prompt().find("+unstaged line"), std::string::npos) << "nothing staged: the working tree's diff";
}

TEST_F(GenerateRoute, EndsWithOneErrorEventWhenThereIsNothingToSend) {
    auto not_configured = document("openai");
    // The repository has no changes here either, so getting the model message shows that the
    // settings are checked before the diff.
    not_configured.commitMessageModel = "  ";
    start(std::move(not_configured));
    EXPECT_EQ(events(),
              std::vector<nlohmann::json>{error_event("No AI model configured for commit-message generation.")});

    server.reset();
    start(document("ollama"));
    EXPECT_EQ(events(), std::vector<nlohmann::json>{
                            error_event("Nothing to commit \xE2\x80\x94 the repository has no changes.")});
    // Neither attempt may have contacted the provider.
    EXPECT_TRUE(model.requests().empty());
}

TEST_F(GenerateRoute, ProviderFailuresBecomeMessagesForTheUser) {
    test::write_file(repo / "notes.txt", "changed\n");
    store.put("commit-message-api-key:k1", "sk-secret");
    struct Case {
        FakeModelAnswer answer;
        std::string message;
    };
    const std::string long_body(500, 'e');
    // The 500 case quotes only 200 of the body's 500 bytes. The last case cuts the stream after 54
    // bytes and adds \xFF, which is never valid in UTF-8; it must be reported as a stream that
    // closed early.
    const std::vector<Case> cases = {
        {{401, {}, {"no"}}, "AI provider rejected the API key (authentication failed). Update the key in settings."},
        {{500, {}, {long_body}}, "AI provider error: provider returned HTTP 500: " + std::string(200, 'e')},
        {{200, {}, {test::openai_stream({"ok"}).substr(0, 54), "\xFF\n\n"}},
         "The AI provider closed the stream before completing."},
    };
    start(document("openai"));
    for (const auto& c : cases) {
        model.answer(c.answer);
        const auto got = events();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), error_event(c.message));
    }
    // Messages are cut to 240 characters after the prefix. The HTTP 500 text above stays below
    // that, with 28 + 200 = 228.
    EXPECT_EQ(provider_error_message(std::string(500, 'x')), "AI provider error: " + std::string(240, 'x'));
    EXPECT_EQ(provider_error_message("network error: refused"), "AI provider error: network error: refused");
    // The words "authentication failed" decide, not the status: 418 gives the same advice as 401.
    EXPECT_EQ(provider_error_message("provider returned HTTP 418: authentication failed"),
              "AI provider rejected the API key (authentication failed). Update the key in settings.");
}

TEST_F(GenerateRoute, AKeyThatCannotBeReadStopsBeforeTheRequest) {
    test::write_file(repo / "notes.txt", "changed\n");
    auto doc = document("openai");
    // With the store unavailable, the key has to come from this copy, which cannot be decoded.
    doc.commitMessageApiKeyRefFallback = "not base64!";
    store.fail_with(test::FakeCredentialStore::unavailable());
    start(std::move(doc));
    const auto got = events();
    // One error and no chunk: generation stops instead of calling the provider without a key.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]["message"].get<std::string>().starts_with(
        "Could not resolve provider API key: provider config invalid: credential storage error: invalid blob: "))
        << got[0];
    EXPECT_TRUE(model.requests().empty());
}

TEST_F(GenerateRoute, SilenceAfterAChunkEndsTheStream) {
    // Has to come before start(), which copies the value into the route's limits.
    silence = 1s;
    test::write_file(repo / "notes.txt", "changed\n");
    start(document("ollama"));
    // The answer has to stay open after its one chunk; a closed stream would give the message
    // about closing early instead.
    model.answer(FakeModelAnswer{200, {}, {"{\"message\":{\"content\":\"partial\"}}\n"}, true});
    const auto got = events();
    // The text received before the silence is still delivered, and the error follows it.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["text"], "partial");
    EXPECT_EQ(got[1], error_event("No response from the AI provider within 1 seconds."));
    EXPECT_TRUE(model.wait_client_left()) << "the request to the provider is stopped";
}

TEST_F(GenerateRoute, ABrowserThatLeavesStopsTheProviderRequest) {
    test::write_file(repo / "notes.txt", "changed\n");
    // Keeps the default silence of 45 s; a short limit would end the request by itself and hide
    // whether the browser's leaving does.
    start(document("ollama"));
    model.answer(FakeModelAnswer{200, {}, {"{\"message\":{\"content\":\"partial\"}}\n"}, true});
    {
        test::HttpClient browser(server->port());
        test::HttpRequest request{"GET", "/api/projects/p1/git/commit-message/generate", {}, std::nullopt};
        std::string seen;
        // Returning false ends the reading. The chunks are collected in seen because "partial" may
        // be split between two of them.
        browser.stream(request, [&](const std::string& chunk) {
            seen += chunk;
            return seen.find("partial") == std::string::npos;
        });
        ASSERT_NE(seen.find("partial"), std::string::npos);
    }  // the browser closes its connection here
    EXPECT_TRUE(model.wait_client_left());
}

TEST_F(GenerateRoute, RefusalsBeforeTheStreamArePlainText) {
    start(document("ollama"));
    test::HttpClient client(server->port());
    // A status other than 200 is possible here because both checks run before the event stream
    // starts.
    auto unknown = client.get("/api/projects/nope/git/commit-message/generate");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, "Project not found");
    EXPECT_EQ(unknown.header("content-type"), "text/plain; charset=utf-8");
    auto submodule = client.get("/api/projects/p1/git/commit-message/generate?submodule=../x");
    EXPECT_EQ(submodule.status, 400u);
    EXPECT_EQ(submodule.body, "Invalid submodule path");
}

}  // namespace
}  // namespace kestrova::commit_message
