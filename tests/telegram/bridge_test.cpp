/*
 * Runs claws with their Telegram bridges against a fake Telegram server. An update pushed into the
 * server is fetched by the bridge's polling, answered as a command or by the scripted agent, and
 * the reply is read back from the recorded sendMessage calls. A claw has to be added to the
 * harness before it is started. As polling runs in the background, tests wait for a call, a log
 * line or a state before they assert. The stored offset, one past the last update handled, links a
 * stop to the next start.
 */
#include "harness.hpp"

#include <algorithm>

#include "support/log_capture.hpp"
#include "telegram/commands.hpp"

namespace kestrova::telegram::test {
namespace {

using kestrova::test::button_update;
using kestrova::test::text_update;

const std::string token(bot_token);

TEST(TelegramBridge, AnAdmittedMessageReachesTheAgentAndItsAnswerComesBack) {
    BridgeHarness h;
    h.telegram.refuse_html(false);
    h.add_claw(h.telegram_claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    ASSERT_TRUE(h.telegram.wait_calls("getUpdates", 1));
    EXPECT_TRUE(h.bots->is_polled(token));

    // The stranger's message goes first, so by the time the second one is answered it has been
    // passed over, and the empty list for chat 99 below means something.
    h.telegram.push_update(token, text_update(10, 99, "from a stranger"));
    h.telegram.push_update(token, text_update(11, allowed_chat, "**hello**"));
    ASSERT_TRUE(h.wait_sent(allowed_chat, 1));
    EXPECT_EQ(h.sent_texts(allowed_chat), std::vector<std::string>{"echo:<b>hello</b>"});
    EXPECT_TRUE(h.sent_texts(99).empty());

    auto first_poll = h.telegram.calls("getUpdates").front().params;
    // Nothing has been stored for this claw yet, so the first poll leaves the offset out instead
    // of sending zero.
    EXPECT_FALSE(first_poll.contains("offset"));
    EXPECT_EQ(first_poll["timeout"], 1);
    EXPECT_EQ(first_poll["allowed_updates"], Json::array({"message", "callback_query"}));
    // Update 11 is confirmed by asking for 12 next. Polls without an offset read as 0 here and do
    // not match.
    ASSERT_TRUE(h.telegram.wait_for([](const auto& calls) {
        for (const auto& call : calls)
            if (call.method == "getUpdates" && call.params.value("offset", 0) == 12) return true;
        return false;
    }));

    // Stopping stores the offset; the next start resumes after it.
    h.stop("c1");
    EXPECT_FALSE(h.bridges->has_bridge("c1"));
    EXPECT_FALSE(h.bots->is_polled(token));
    EXPECT_EQ(h.stored("c1").telegramLastOffset, 12);
    // Counted after the stop, so index "polls" is the first request of the new bridge and not a
    // late one of the old.
    std::size_t polls = h.telegram.calls("getUpdates").size();
    ASSERT_TRUE(h.start("c1"));
    ASSERT_TRUE(h.telegram.wait_calls("getUpdates", polls + 1));
    EXPECT_EQ(h.telegram.calls("getUpdates")[polls].params["offset"], 12);
}

TEST(TelegramBridge, CommandsAnswerWithTheirTexts) {
    BridgeHarness h;
    h.add_claw(h.telegram_claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    // With a slash the command word is matched exactly and runs to the first space, so "/HELP" and
    // "/help" with a newline behind it are unknown. Leading spaces make a text an ordinary message
    // for the agent, and so does a bare "send". Everything from an @ on is cut: "/send hi@example"
    // passes on "hi", and "/send@SomeBot hello" is left without a message. Replies are HTML, hence
    // the escaped angle brackets.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"help",
         "Available commands:\n/send &lt;message&gt; \u2014 Send a message to this claw\n/new \u2014 Reset "
         "the session and reload the skill\n/compact \u2014 Compact the session context\n/status \u2014 Get "
         "this claw's runtime status\n/help \u2014 Show this help message\n\nYou can also send plain text to "
         "route it directly to the claw."},
        {"/HELP", "Unknown command '/HELP'. Send /help for available commands."},
        {"/send@SomeBot hello", "Usage: /send &lt;message&gt;"},
        {"/send   spaced out  ", "echo:spaced out"},
        {"/send hi@example", "echo:hi"},
        {"send", "echo:send"},
        {"  /help", "echo:  /help"},
        {"/help\nmore", "Unknown command '/help\nmore'. Send /help for available commands."},
        {"/foo bar", "Unknown command '/foo'. Send /help for available commands."},
        {"/status", "Status: idle\nQueue: 0\nErrors: 0\nLast activity: "},
    };
    std::int64_t update = 100;
    // One message at a time: waiting for i + 1 replies before the next push ties reply i to case
    // i.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        h.telegram.push_update(token, text_update(update++, allowed_chat, cases[i].first));
        ASSERT_TRUE(h.wait_sent(allowed_chat, i + 1)) << cases[i].first;
        std::string sent = h.sent_texts(allowed_chat)[i];
        // The elapsed time differs from run to run, so only the text around it is compared.
        if (cases[i].first == "/status") {
            EXPECT_TRUE(sent.starts_with(cases[i].second) && sent.ends_with("ms ago")) << sent;
        } else {
            EXPECT_EQ(sent, cases[i].second) << cases[i].first;
        }
    }
    // Counts the bytes of the raw text, before escaping: an angle bracket is one byte, and each of
    // the five em dashes takes three in UTF-8.
    EXPECT_EQ(std::string(help_text).size(), 296u);
}

TEST(TelegramBridge, StatusTextNamesTheStateAndTheTimeSinceTheLastActivity) {
    claws::ClawStatus status;
    status.status = "idle";
    status.queueLength = 2;
    status.errorCount = 1;
    status.lastActivity = 10'000;
    // 11500 - 10000 gives 1500 ms. The next call passes a time before the last activity, and the
    // result is held at 0 instead of going negative.
    EXPECT_EQ(status_reply(status, 11'500), "Status: idle\nQueue: 2\nErrors: 1\nLast activity: 1500ms ago");
    EXPECT_EQ(status_reply(status, 9'000), "Status: idle\nQueue: 2\nErrors: 1\nLast activity: 0ms ago");
    status.status = "loading_skill";
    status.lastActivity.reset();
    // The underscore is dropped from the state name, and a missing last activity reads as "never".
    EXPECT_EQ(status_reply(status, 0), "Status: loadingskill\nQueue: 2\nErrors: 1\nLast activity: never");
}

TEST(TelegramBridge, ClawsWithoutRuntimeOrStoppedAnswerAsThePartSays) {
    BridgeHarness h;
    h.add_claw(h.telegram_claw("c1"));
    // Calls the reply function directly on the harness's executor, without a poll or a Telegram
    // chat. Waiting for the future keeps the captured references valid.
    auto reply = [&](const std::string& text) {
        return spawn_future(h.io.executor(), [&] { return reply_to_message(h.claws, "c1", text); }).get();
    };
    // The claw is stored but was never started, so it has no runtime. After a start and a stop the
    // runtime remains and reports "stopped", which is why the two halves expect different texts.
    EXPECT_EQ(reply("/status"), "Claw is not running.");
    EXPECT_EQ(reply("hello"), "Error: Claw not found");
    ASSERT_TRUE(h.start("c1"));
    h.stop("c1");
    // A bare command word is trimmed and matched without regard to case.
    EXPECT_TRUE(reply("STATUS ").starts_with("Status: stopped\nQueue: 0\nErrors: 0\nLast activity: "));
    EXPECT_EQ(reply("hello"), "Error: Claw is not running");
}

TEST(TelegramBridge, NewRestartsTheClawAndTheMessageIsNotSeenAgain) {
    BridgeHarness h;
    h.add_claw(h.telegram_claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    // Created after the first start, so the single "started" line awaited below can only come from
    // the restart.
    kestrova::test::LogCapture logs;
    h.telegram.push_update(token, text_update(7, allowed_chat, " New "));
    ASSERT_TRUE(h.wait_sent(allowed_chat, 1));
    EXPECT_EQ(h.sent_texts(allowed_chat)[0], "Resetting session... Skill will reload shortly.");
    ASSERT_TRUE(eventually([&] { return logs.count("[claw] telegram bridge started for claw_id=c1") == 1; }));
    EXPECT_TRUE(logs.contains("[telegram-bridge] per-claw bridge stopped for claw_id=c1"));
    // Update 7 has to be stored as handled, with offset 8, before the new bridge polls. Otherwise
    // it would fetch the same "New" again and restart once more.
    EXPECT_EQ(h.stored("c1").telegramLastOffset, 8);
    h.telegram.push_update(token, text_update(8, allowed_chat, "after"));
    ASSERT_TRUE(h.wait_sent(allowed_chat, 2));
    EXPECT_EQ(h.sent_texts(allowed_chat)[1], "echo:after");
}

TEST(TelegramBridge, NoBridgeWithoutTelegramOrToken) {
    BridgeHarness h;
    auto off = h.telegram_claw("off");
    off.telegramEnabled = false;
    auto empty = h.telegram_claw("empty");
    empty.telegramBotToken = "";
    h.add_claw(off);
    h.add_claw(empty);
    kestrova::test::LogCapture logs;
    // The start itself succeeds: a claw can run without a bridge.
    ASSERT_TRUE(h.start("off"));
    ASSERT_TRUE(h.start("empty"));
    EXPECT_FALSE(h.bridges->has_bridge("off"));
    EXPECT_FALSE(h.bridges->has_bridge("empty"));
    // The search text is part of both the start and the error line, so a zero also rules out a
    // bridge that began and failed.
    EXPECT_EQ(logs.count("telegram bridge"), 0u);
}

TEST(TelegramBridge, ABadProxyEndsTheBridgeWithItsError) {
    BridgeHarness h;
    auto claw = h.telegram_claw("c1");
    claw.telegramProxyUrl = "";
    h.add_claw(claw);
    kestrova::test::LogCapture logs;
    // The claw starts even though its bridge cannot. The bridge fails in the background, so its
    // removal has to be awaited.
    ASSERT_TRUE(h.start("c1"));
    ASSERT_TRUE(eventually([&] { return !h.bridges->has_bridge("c1"); }));
    auto errors = logs.with("[claw] telegram bridge error for claw_id=c1: Invalid proxy URL '': ");
    EXPECT_EQ(errors.size(), 1u);
    // The proxy is checked before the bridge announces itself or sends anything, so there is
    // neither a starting line nor a request.
    EXPECT_FALSE(logs.contains("starting per-claw bridge"));
    EXPECT_TRUE(h.telegram.calls().empty());
}

TEST(TelegramBridge, PollErrorsAreRetriedUntilTheStop) {
    BridgeHarness h;
    auto claw = h.telegram_claw("c1");
    // The fake server does not know this token and answers each poll with 401.
    claw.telegramBotToken = "999:unknown";
    claw.telegramLastOffset = 57;
    h.add_claw(claw);
    kestrova::test::LogCapture logs;
    ASSERT_TRUE(h.start("c1"));
    // A second poll shows that the first error did not end the loop.
    ASSERT_TRUE(h.telegram.wait_calls("getUpdates", 2));
    EXPECT_EQ(h.telegram.calls("getUpdates")[0].params["offset"], 57);
    EXPECT_TRUE(
        logs.contains("[telegram-bridge] poll error for claw_id=c1: Api { error_code: 401, description: "
                      "\"Unauthorized\" }"));
    h.stop("c1");
    // No update was handled, so the stop leaves the stored offset as it was.
    EXPECT_EQ(h.stored("c1").telegramLastOffset, 57);
}

// The agent asks before it answers "ask"; its answer shows what it was told.
Json asking_agent() {
    // The first step sends the permission request and keeps the reply under "perm"; the second
    // puts that reply into the answer. The single-use permission comes last among the options, so
    // a bridge that took the first allowing one would pick "always" and be noticed.
    Json ask = Json::array({
        Json{{"request", "session/request_permission"},
             {"as", "perm"},
             {"params",
              {{"sessionId", "fake-session"},
               {"toolCall", {{"toolCallId", "t1"}, {"title", "Write file"}, {"input", {{"path", "a.txt"}}}}},
               {"options", Json::array({Json{{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}},
                                        Json{{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                                        Json{{"optionId", "once"}, {"name", "Once"}, {"kind", "allow_once"}}})}}}},
        Json{{"say", "told {reply:perm}"}},
    });
    // Prompts other than "ask" are simply echoed.
    return Json{{"on_prompt", Json::array({Json{{"echo", "echo:"}}})}, {"by_prompt", {{"ask", ask}}}};
}

std::string permission_request_id(const kestrova::test::FakeTelegramServer& telegram) {
    for (const auto& call : telegram.calls("sendMessage")) {
        if (!call.params.contains("reply_markup")) continue;
        std::string data = call.params["reply_markup"]["inline_keyboard"][0][0]["callback_data"];
        // Cuts "perm:" (5 characters) from the front and ":allow" (6) from the back. With an id of
        // 36 characters the data is 47 long, and 47 - 5 - 6 gives 36 again.
        return data.substr(5, data.size() - 5 - 6);
    }
    // Empty means no question has been sent yet, which lets a caller poll until one appears.
    return {};
}

TEST(TelegramPermissions, AButtonPressFromTelegramAnswersTheAgentWhileItsRequestWaits) {
    BridgeHarness h(asking_agent());
    auto claw = h.telegram_claw("c1");
    claw.permissionMode = "ask_via_telegram";
    claw.telegramAllowedChatIds = std::vector<std::int64_t>{allowed_chat, 43};
    h.add_claw(claw);
    ASSERT_TRUE(h.start("c1"));
    kestrova::test::LogCapture logs;
    h.telegram.push_update(token, text_update(1, allowed_chat, "ask"));
    ASSERT_TRUE(h.telegram.wait_for([](const auto& calls) {
        for (const auto& call : calls)
            if (call.method == "sendMessage" && call.params.contains("reply_markup")) return true;
        return false;
    }));
    // Awaited and not asserted at once, because the message and the pending count are not updated
    // in one step.
    ASSERT_TRUE(eventually([&] { return h.claws->get_status("c1")->pendingPermissions == 1; }));
    auto question = h.telegram.calls("sendMessage").front();
    std::string request_id = permission_request_id(h.telegram);
    ASSERT_EQ(request_id.size(), 36u);
    EXPECT_EQ(question.params["chat_id"], allowed_chat);
    EXPECT_EQ(question.params["text"],
              "Permission request\n\nTool: Write file\nAction: {\"path\":\"a.txt\"}\n\nAllow or deny?");
    // The question goes out as plain text, so the JSON in its action line needs no escaping.
    EXPECT_FALSE(question.params.contains("parse_mode"));
    EXPECT_EQ(question.params["reply_markup"],
              (Json{{"inline_keyboard",
                     Json::array({Json::array(
                         {Json{{"text", "Allow"}, {"callback_data", "perm:" + request_id + ":allow"}},
                          Json{{"text", "Deny"}, {"callback_data", "perm:" + request_id + ":deny"}}})})}}));

    // A press by someone not allowed, and one naming another claw's question, change nothing.
    h.telegram.push_update(token, button_update(2, 77, "perm:" + request_id + ":allow"));
    // This press comes from an allowed chat, so the unknown id alone has to make it harmless.
    h.telegram.push_update(token, button_update(3, allowed_chat, "perm:unknown:allow"));
    h.telegram.push_update(token, button_update(4, allowed_chat, "perm:" + request_id + ":allow"));
    ASSERT_TRUE(h.wait_sent(allowed_chat, 1));
    // The button says just "allow"; the bridge turns that into the id of the allow_once option.
    EXPECT_EQ(h.sent_texts(allowed_chat)[0], "told {\"outcome\":{\"outcome\":\"selected\",\"optionId\":\"once\"}}");
    // Every press is answered, the ones that change nothing too; the last
    // answers may come after the agent was told.
    EXPECT_TRUE(h.telegram.wait_for([](const auto& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call.method == "answerCallbackQuery"; }) >= 3;
    }));
    auto answers = h.telegram.calls("answerCallbackQuery");
    ASSERT_EQ(answers.size(), 3u);
    // "cb2" belongs to the press from chat 77, which shows that a refused press is answered too,
    // and in order.
    EXPECT_EQ(answers[0].params, (Json{{"callback_query_id", "cb2"}}));
    // Three presses but one resolution: the two that change nothing leave no such line.
    EXPECT_EQ(logs.count("[telegram-bridge] resolved permission request_id=" + request_id + " allow=true"), 1u);
    EXPECT_EQ(h.claws->get_status("c1")->pendingPermissions, 0u);
}

TEST(TelegramPermissions, DenyAndSilenceAnswerTheAgentCancelled) {
    // A denial and a timeout look the same to the agent, so both halves share this text.
    const std::string cancelled = "told {\"outcome\":{\"outcome\":\"cancelled\"}}";
    {
        BridgeHarness h(asking_agent());
        auto claw = h.telegram_claw("c1");
        claw.permissionMode = "ask_via_telegram";
        h.add_claw(claw);
        ASSERT_TRUE(h.start("c1"));
        h.telegram.push_update(token, text_update(1, allowed_chat, "ask"));
        ASSERT_TRUE(eventually([&] { return !permission_request_id(h.telegram).empty(); }));
        // Only the exact word "allow" grants. The capital letter makes this press a denial,
        // although its id is right.
        h.telegram.push_update(token,
                               button_update(2, allowed_chat, "perm:" + permission_request_id(h.telegram) + ":Allow"));
        ASSERT_TRUE(h.wait_sent(allowed_chat, 1));
        EXPECT_EQ(h.sent_texts(allowed_chat)[0], cancelled);
    }
    TelegramOptions options = BridgeHarness::fast_options();
    // Short enough for the silent case to run out quickly. It needs its own harness, as the
    // options are passed in at construction.
    options.permission_wait = std::chrono::milliseconds(300);
    BridgeHarness h(asking_agent(), options);
    auto claw = h.telegram_claw("c1");
    claw.permissionMode = "ask_via_telegram";
    h.add_claw(claw);
    ASSERT_TRUE(h.start("c1"));
    kestrova::test::LogCapture logs;
    h.telegram.push_update(token, text_update(1, allowed_chat, "ask"));
    ASSERT_TRUE(h.wait_sent(allowed_chat, 1));
    EXPECT_EQ(h.sent_texts(allowed_chat)[0], cancelled);
    // Exactly one timeout line shows that the answer came from the expired wait and not from a
    // press.
    EXPECT_EQ(logs.with("[claw] Telegram permission timeout for request_id=").size(), 1u);
    EXPECT_EQ(h.claws->get_status("c1")->pendingPermissions, 0u);
}

TEST(TelegramPermissions, QuestionsWithoutChatsOrTokenAreAnsweredAtOnce) {
    BridgeHarness h(asking_agent());
    auto claw = h.telegram_claw("c1");
    claw.permissionMode = "ask_via_telegram";
    // With Telegram off no bridge polls for this claw, yet its permission mode still sends
    // questions that way. The empty chat list then leaves nobody to ask.
    claw.telegramEnabled = false;
    claw.telegramAllowedChatIds = std::vector<std::int64_t>{};
    h.add_claw(claw);
    ASSERT_TRUE(h.start("c1"));
    kestrova::test::LogCapture logs;
    // Prompts the claw directly, since no chat can reach it. The answer must come back without the
    // usual wait for a press.
    auto answer = spawn_future(h.io.executor(), [&] { return h.claws->trigger_claw("c1", "ask", "api"); }).get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response, "told {\"outcome\":{\"outcome\":\"cancelled\"}}");
    EXPECT_TRUE(logs.contains("[claw] handle_permission_via_telegram: no allowed chat IDs for claw id=c1"));
    EXPECT_TRUE(h.telegram.calls("sendMessage").empty());
}

TEST(TelegramPermissions, ChoosingTheAllowOption) {
    // The order puts allow_once behind allow_always, so "o" can only be found by preferring the
    // kind over the position.
    Json once_last = Json::array({Json{{"optionId", "r"}, {"kind", "reject_once"}},
                                  Json{{"optionId", "a"}, {"kind", "allow_always"}},
                                  Json{{"optionId", "o"}, {"kind", "allow_once"}}});
    EXPECT_EQ(allow_option(once_last), "o");
    EXPECT_EQ(allow_option(Json::array({Json{{"optionId", "a"}, {"kind", "allow_always"}}})), "a");
    EXPECT_EQ(allow_option(Json::array({Json{{"optionId", "r"}, {"kind", "reject_always"}}})), std::nullopt);
    // An option id has to be a string; a number counts as no option, and a value that is not an
    // array gives none either.
    EXPECT_EQ(allow_option(Json::array({Json{{"optionId", 5}, {"kind", "allow_once"}}})), std::nullopt);
    EXPECT_EQ(allow_option(Json::object()), std::nullopt);
}

TEST(TelegramCron, ScheduledResultsGoToEveryAllowedChat) {
    BridgeHarness h;
    auto claw = h.telegram_claw("c1");
    claw.telegramAllowedChatIds = std::vector<std::int64_t>{allowed_chat, 43};
    h.add_claw(claw);
    // The claw is never started: the report needs only its stored settings. "cron:daily" is split
    // into the schedule heading and the source "daily", 12 becomes the duration, and true becomes
    // "[OK]".
    claws::ClawResponse response{"r1", "all *good*", "cron:daily", 12, true};
    spawn_future(h.io.executor(), [&] { return h.bridges->report_cron_result("c1", response); }).get();
    // Both chats must get the same text, with the agent's Markdown turned into HTML.
    for (std::int64_t chat : {allowed_chat, std::int64_t{43}})
        EXPECT_EQ(h.sent_texts(chat),
                  std::vector<std::string>{"[OK] Claw c1 \u2014 schedule trigger\nSource: daily\nDuration: 12ms\n\nall "
                                           "<i>good</i>"});
}

}  // namespace
}  // namespace kestrova::telegram::test
