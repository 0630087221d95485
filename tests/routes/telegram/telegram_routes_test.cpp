/*
 * Sends requests to the Telegram routes of a complete test app, whose Bot API calls go to a fake
 * server, and compares status, body and content type. TelegramApp ties the two together through an
 * environment variable and stores three claws that differ in token and proxy. A failed token test
 * is still answered with 200 and "ok":false, while refused input and failed chat listings come
 * back as plain text with an error status. The rows of a table share one app and run in order, so
 * the calls recorded by the fake server add up from row to row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_telegram_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

using Json = nlohmann::ordered_json;

const std::string token = "321:route-secret";

// A test app whose Bot API is the fake one.
struct TelegramApp {
    // This body runs after the members are built, so the bot is registered once the app is up but
    // before a test can send its first request.
    TelegramApp() {
        telegram.add_bot(token, Json{{"id", 3}, {"is_bot", true}, {"first_name", "Rb"}, {"username", "route_bot"}});
    }

    HttpResponse post(const std::string& target, const std::string& body) {
        return app.client().send(json_request("POST", target, body));
    }

    // The order of these three members matters: the fake server supplies the address, the variable
    // publishes it, and the app is built last. On destruction the app goes first, while the server
    // it talks to is still there.
    FakeTelegramServer telegram;
    ScopedEnv api_base{"KESTROVA_TELEGRAM_API_BASE", telegram.url()};
    TestApp app = TestApp(make_options());

    // Static, because it runs while the members are still being initialised. It uses no member of
    // the struct.
    static TestAppOptions make_options() {
        TestAppOptions options;
        settings::ClawDefinition stored;
        stored.id = "c1";
        stored.name = "One";
        stored.agentId = "a";
        stored.projectId = "p";
        stored.telegramEnabled = false;
        stored.telegramBotToken = token;
        // Both variants are copied from `stored`, so each differs from c1 in one setting besides
        // its id and no_token does not inherit the blank proxy.
        settings::ClawDefinition blank_proxy = stored;
        blank_proxy.id = "c2";
        // An empty proxy text is not the same as none: c2 fails with "Invalid proxy URL ''", while
        // c1, which leaves it unset, reaches the bot.
        blank_proxy.telegramProxyUrl = "";
        settings::ClawDefinition no_token = stored;
        no_token.id = "c3";
        no_token.telegramBotToken = "";
        options.document.claws = {stored, blank_proxy, no_token};
        return options;
    }
};

TEST(TelegramRoutes, TokenTestAnswersTheBotOrTheFailure) {
    TelegramApp t;
    struct Case {
        std::string target;
        std::string body;
        std::string answer;
    };
    // A null proxyUrl counts as no proxy, an empty one as an invalid address. The extra key in the
    // fifth row is ignored.
    const std::vector<Case> cases = {
        {"/api/telegram/test-token", R"({"botToken":")" + token + R"(","proxyUrl":null})",
         R"({"ok":true,"botUsername":"route_bot"})"},
        {"/api/telegram/test-token", R"({"botToken":""})", R"({"ok":false,"error":"Unauthorized"})"},
        {"/api/telegram/test-token", R"({"botToken":")" + token + R"(","proxyUrl":""})",
         R"({"ok":false,"error":"Invalid proxy URL '': relative URL without a base"})"},
        {"/api/claws/operations/telegram/test", R"({"botToken":")" + token + R"( "})",
         R"({"ok":false,"error":"Unauthorized"})"},
        {"/api/claws/operations/telegram/test", R"({"botToken":")" + token + R"(","extra":1})",
         R"({"ok":true,"botUsername":"route_bot"})"},
        {"/api/claws/c1/telegram/test", "", R"({"ok":true,"botUsername":"route_bot"})"},
        {"/api/claws/c2/telegram/test", "",
         R"({"ok":false,"error":"Invalid proxy URL '': relative URL without a base"})"},
    };
    for (const auto& c : cases) {
        // An empty `body` in the table stands for a request without any body, as the routes of
        // stored claws take their token from the settings.
        auto res = c.body.empty() ? t.app.client().send(HttpRequest{"POST", c.target, {}, std::nullopt})
                                  : t.post(c.target, c.body);
        EXPECT_EQ(res.status, 200u) << c.target << " " << c.body;
        EXPECT_EQ(res.body, c.answer) << c.target << " " << c.body;
        EXPECT_EQ(res.header("content-type"), "application/json");
    }
    // The token is sent as given, its blank included.
    EXPECT_EQ(t.telegram.calls("getMe")[2].token, token + " ");
}

TEST(TelegramRoutes, RefusalsAreThePartsTexts) {
    TelegramApp t;
    struct Case {
        std::string target;
        std::string body;
        unsigned status;
        std::string text;
    };
    // A token of blanks counts as missing on the operations routes. A proxy that cannot be used is
    // reported like a failure of the Bot API itself, with 502.
    const std::vector<Case> cases = {
        {"/api/telegram/chats", R"({"botToken":""})", 400, "Bot token is required"},
        {"/api/telegram/chats", R"({"botToken":")" + token + R"(","proxyUrl":""})", 502,
         "Invalid proxy URL '': relative URL without a base"},
        {"/api/telegram/chats", R"({"botToken":"nope"})", 502, "Unauthorized"},
        {"/api/claws/operations/telegram/test", R"({"botToken":"  "})", 400, "botToken is required"},
        {"/api/claws/operations/telegram/test", R"({"proxyUrl":"socks5://h"})", 400, "botToken is required"},
        {"/api/claws/operations/telegram/chats", R"({"botToken":null})", 400, "botToken is required"},
        {"/api/claws/operations/telegram/chats", R"({"botToken":")" + token + R"(","proxyUrl":"ftp://x"})", 502,
         "Invalid proxy URL 'ftp://x': unsupported proxy scheme 'ftp'"},
        {"/api/claws/nope/telegram/test", "", 404, "Claw not found"},
        {"/api/claws/c3/telegram/test", "", 400, "No telegram bot token configured for this claw"},
    };
    for (const auto& c : cases) {
        auto res = c.body.empty() ? t.app.client().send(HttpRequest{"POST", c.target, {}, std::nullopt})
                                  : t.post(c.target, c.body);
        EXPECT_EQ(res.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(res.body, c.text) << c.target << " " << c.body;
        EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8") << c.target;
    }
    // Valid JSON of the wrong shape gives 422, broken JSON 400. A missing botToken is 422 on this
    // route, whereas the operations route above answers it with 400 and a text.
    EXPECT_EQ(t.post("/api/telegram/test-token", R"({"proxyUrl":null})").status, 422u);
    EXPECT_EQ(t.post("/api/claws/operations/telegram/test", R"({"botToken":5})").status, 422u);
    EXPECT_EQ(t.post("/api/telegram/chats", "{").status, 400u);
}

TEST(TelegramRoutes, ChatListsAnswerEveryKeyOfEachChat) {
    TelegramApp t;
    // The bot has no updates yet, which gives an empty array and not an error.
    EXPECT_EQ(t.post("/api/telegram/chats", R"({"botToken":")" + token + R"("})").body, "[]");
    t.telegram.push_update(token, text_update(5, 42, "hi"));
    auto res = t.post("/api/claws/operations/telegram/chats", R"({"botToken":")" + token + R"("})");
    EXPECT_EQ(res.status, 200u);
    // Names the chat does not have are written as null, so a client finds the same keys in each
    // record.
    EXPECT_EQ(res.body,
              R"([{"id":42,"chatType":"private","firstName":"Ada","lastName":null,"username":null,"title":null}])");
    // Read chats are confirmed: a second listing finds nothing new.
    EXPECT_EQ(t.post("/api/telegram/chats", R"({"botToken":")" + token + R"("})").body, "[]");
}

}  // namespace
}  // namespace kestrova::test
