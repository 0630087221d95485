/*
 * Runs the Telegram client code against a local fake Bot API server that records the calls it
 * gets, so a test can check both what the client returns and what it sent. Proxy texts go through
 * build_client, whose result holds either a client or an error; BotAccess and BotApi then carry
 * the calls, and send_reply sits on top of them. The coroutines are started with run_task, which
 * hands their result back to the test body. The last part starts real SOCKS and HTTP proxy
 * programs and sends the same getMe call through them, first while they run and then after they
 * have stopped.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/fake_telegram_server.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "telegram/bot_access.hpp"
#include "telegram/messages.hpp"

namespace kestrova::telegram {
namespace {

using kestrova::test::FakeTelegramServer;
using kestrova::test::run_task;
using kestrova::test::text_update;

// The part after the colon is the text that the leak test searches for in errors and log lines, so
// it has to stay distinctive.
const std::string token = "777:very-secret";

// With no username the key is left out altogether rather than set to null, which is how get_me
// comes to fall back to the first name "Helper".
Json bot_user(std::optional<std::string> username) {
    Json me{{"id", 7}, {"is_bot", true}, {"first_name", "Helper"}};
    if (username) me["username"] = *username;
    return me;
}

TEST(TelegramProxy, ProxyTextsBecomeProxyUrls) {
    struct Case {
        std::string text;
        std::string proxy;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"localhost:3128", "http://localhost:3128"},
        {"proxy.local", "http://proxy.local"},
        {"socks5://10.1.2.3", "socks5://10.1.2.3:1080"},
        {"SOCKS5H://user:pw@host", "socks5h://user:pw@host:1080"},
        {"socks4a://h:9050", "socks4a://h:9050"},
        {"https://h:8443/", "https://h:8443"},
        {"http://[::1]:8080", "http://[::1]:8080"},
    };
    for (const auto& c : cases) {
        auto client = build_client(c.text, 10);
        ASSERT_TRUE(client) << c.text << ": " << client.error().message();
        EXPECT_EQ(client->proxy, c.proxy) << c.text;
    }
}

TEST(TelegramProxy, BadProxyTextsFailWithTheirText) {
    for (std::string text : {"", "ftp://h:21", "http://h:99999", "http://", "socks5://:1080"}) {
        auto client = build_client(text, 10);
        ASSERT_FALSE(client) << text;
        const std::string message = client.error().message();
        EXPECT_TRUE(message.starts_with("Invalid proxy URL '" + text + "': ")) << message;
        // Strictly longer than the prefix, so a reason has to follow the quoted text.
        EXPECT_GT(message.size(), ("Invalid proxy URL '" + text + "': ").size());
    }
    // No proxy at all is valid, unlike the empty text in the list above, so callers must keep the
    // two apart.
    EXPECT_TRUE(build_client(std::nullopt, 10));
}

TEST(TelegramClient, GetMeAnswersTheUserNameElseTheFirstName) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("helper_bot"));
    telegram.add_bot("888:plain", bot_user(std::nullopt));
    BotAccess bots(telegram.url());
    // Comparing the result with a plain string also fails when it holds an error, so no separate
    // success check is needed.
    EXPECT_EQ(run_task([&] { return bots.get_me(token, std::nullopt); }), "helper_bot");
    EXPECT_EQ(run_task([&] { return bots.get_me("888:plain", std::nullopt); }), "Helper");
    auto refused = run_task([&] { return bots.get_me("", std::nullopt); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unauthorized");
    // The refused call counts too: an empty token is still sent, and "Unauthorized" is the answer
    // to it rather than a check made before sending.
    ASSERT_EQ(telegram.calls("getMe").size(), 3u);
    EXPECT_EQ(telegram.calls("getMe")[0].token, token);
}

TEST(TelegramClient, FailuresNeverShowTheToken) {
    // Nothing listens on the port of a server that has gone.
    std::string gone_url;
    {
        FakeTelegramServer gone;
        // Copied out because the server object ends with this block.
        gone_url = gone.url();
    }
    kestrova::test::LogCapture logs;
    BotAccess bots(gone_url + "/bot" + token + "/");  // the token also in the address curl reports
    auto failed = run_task([&] { return bots.get_me(token, std::nullopt); });
    ASSERT_FALSE(failed);
    const std::string message = failed.error().message();
    // The prefix marks a failure of the transport, as opposed to an answer from the API such as
    // "Unauthorized" above.
    EXPECT_TRUE(message.starts_with("Network(")) << message;
    EXPECT_EQ(message.find("very-secret"), std::string::npos) << message;

    BotApi bot(gone_url, token, *build_client(std::nullopt, 5));
    // Masking replaces just the token and keeps the text around it, so the method name stays
    // readable in errors.
    EXPECT_EQ(bot.mask("url /bot" + token + "/getMe"), "url /bot<redacted>/getMe");
    // The result is dropped on purpose: with no server both the HTML send and the plain text retry
    // fail, and the log lines checked below are where that shows.
    run_task([&] { return send_reply(bot, "hello", 1); });
    for (const auto& line : logs.all()) EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
    EXPECT_TRUE(logs.contains("[telegram-bridge] plain text retry also failed: Network("));
}

// Sent raw, the "?" in this token would begin a query string and the ".." segments could be
// collapsed into another path. The checks demand that the whole text arrives as the token of a
// single getMe call.
TEST(TelegramClient, ATokenCannotReachAnotherPath) {
    FakeTelegramServer telegram;
    BotAccess bots(telegram.url());
    run_task([&] { return bots.get_me("1:a/../../getUpdates?x=", std::nullopt); });
    ASSERT_EQ(telegram.calls().size(), 1u);
    EXPECT_EQ(telegram.calls()[0].method, "getMe");
    EXPECT_EQ(telegram.calls()[0].token, "1:a/../../getUpdates?x=");
}

TEST(TelegramClient, ChatListReadsEveryWaitingBatchOnceAndKeepsTheFirstSightOfEachChat) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("b"));
    BotAccess bots(telegram.url());
    EXPECT_EQ(run_task([&] { return bots.fetch_chats(token, std::nullopt); })->size(), 0u);
    EXPECT_EQ(telegram.calls("getUpdates").size(), 1u);

    auto first = text_update(1, 10, "hi");
    telegram.push_update(token, first);
    auto renamed = text_update(2, 10, "again");
    // Same chat 10 with another name; the list must still show "Ada" from update 1.
    renamed["message"]["chat"]["first_name"] = "Renamed";
    telegram.push_update(token, renamed);
    telegram.push_update(
        token,
        Json{{"update_id", 3},
             {"channel_post", {{"message_id", 1}, {"chat", {{"id", -100}, {"type", "channel"}, {"title", "News"}}}}}});
    // A button press in chat 10, which adds no third chat but moves the next offset on, since its
    // update id 4 is the highest.
    telegram.push_update(token, kestrova::test::button_update(4, 10, "perm:x:allow"));
    auto chats = run_task([&] { return bots.fetch_chats(token, std::nullopt); });
    ASSERT_TRUE(chats);
    ASSERT_EQ(chats->size(), 2u);
    std::map<std::int64_t, TelegramChatInfo> by_id;
    for (const auto& chat : *chats) by_id[chat.id] = chat;
    EXPECT_EQ(by_id[10].firstName, "Ada");
    EXPECT_EQ(by_id[10].chatType, "private");
    EXPECT_EQ(by_id[10].title, std::nullopt);
    EXPECT_EQ(by_id[-100].title, "News");
    auto calls = telegram.calls("getUpdates");
    ASSERT_EQ(calls.size(), 3u);  // the empty one above, a batch, and the empty answer after it
    // The first request has no offset because no update id is known yet. The next one asks from 5,
    // the highest id seen (4) plus one, and in the Bot API that also confirms the updates before
    // it.
    EXPECT_FALSE(calls[1].params.contains("offset"));
    EXPECT_EQ(calls[1].params["timeout"], 0);
    EXPECT_EQ(calls[1].params["allowed_updates"], Json::array({"message"}));
    EXPECT_EQ(calls[2].params["offset"], 5);
    // Compares the serialized text, so the order of the keys is fixed here as well as their
    // values.
    EXPECT_EQ(calls[2].params.dump(), R"({"offset":5,"timeout":0,"allowed_updates":["message"]})");
}

// Each of the 1050 updates comes from a chat of its own, so the chat count shows how many updates
// were read: 10 requests of 100 give 1000, and the last 50 stay unread. The cap keeps a busy bot
// from holding the call in an endless loop.
TEST(TelegramClient, ChatListStopsAfterTenFullBatches) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("b"));
    for (int i = 1; i <= 1050; ++i) telegram.push_update(token, text_update(i, i, "m"));
    BotAccess bots(telegram.url());
    auto chats = run_task([&] { return bots.fetch_chats(token, std::nullopt); });
    ASSERT_TRUE(chats);
    EXPECT_EQ(chats->size(), 1000u);
    EXPECT_EQ(telegram.calls("getUpdates").size(), 10u);
}

// Two readers of getUpdates on one bot would take updates from each other, so fetch_chats refuses
// between poll_started and poll_ended. The refusal must come before any request goes out, hence
// the check for an empty call list.
TEST(TelegramClient, ChatListLeavesAPolledBotAlone) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("b"));
    BotAccess bots(telegram.url());
    bots.poll_started(token);
    auto refused = run_task([&] { return bots.fetch_chats(token, std::nullopt); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(telegram.calls().empty());
    bots.poll_ended(token);
    EXPECT_TRUE(run_task([&] { return bots.fetch_chats(token, std::nullopt); }));
}

TEST(TelegramClient, CancellingDropsALongPollAtOnce) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("b"));
    BotAccess bots(telegram.url());
    // The 40 second client timeout is longer than the 30 second poll below, so it cannot be what
    // ends the request.
    BotApi bot = bots.bot(token, *build_client(std::nullopt, 40));
    kestrova::test::IoThreads io(2);
    util::CancellationToken cancel;
    auto polled = kestrova::test::spawn_future(io.executor(), [&]() {
        return bot.call("getUpdates", Json{{"timeout", 30}}, cancel);
    });
    // Cancelling before the request has reached the server would test a call that never got going.
    ASSERT_TRUE(telegram.wait_calls("getUpdates", 1));
    cancel.cancel();
    // Twenty seconds is less than the 30 the poll asks for, so a result within that time comes
    // from the cancellation and not from the poll running out.
    ASSERT_EQ(polled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = polled.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, BotApiError::Kind::cancelled);
}

TEST(TelegramReply, RepliesAreFormattedSplitAndRetriedAsPlainText) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("b"));
    BotAccess bots(telegram.url());
    BotApi bot = bots.bot(token, *build_client(std::nullopt, 10));
    run_task([&] { return send_reply(bot, "**Done**: `x<y`", 5); });
    auto sent = telegram.calls("sendMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params,
              (Json{{"chat_id", 5}, {"text", "<b>Done</b>: <code>x&lt;y</code>"}, {"parse_mode", "HTML"}}));

    telegram.refuse_html(true);
    kestrova::test::LogCapture logs;
    // 3000 + 2 + 3000 bytes exceed the 4096 limit, so the reply goes out in two parts. Each is
    // refused as HTML and sent again as plain text: calls 1 and 2 are the first part, 3 and 4 the
    // second, which with the earlier reply makes five.
    std::string long_text(3000, 'a');
    long_text += "\n\n" + std::string(3000, 'b');
    run_task([&] { return send_reply(bot, long_text, 6); });
    sent = telegram.calls("sendMessage");
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].params["parse_mode"], "HTML");
    // Comparing the whole parameter object also proves that the retry carries no parse_mode. The
    // blank line stays at the end of the first part.
    EXPECT_EQ(sent[2].params, (Json{{"chat_id", 6}, {"text", std::string(3000, 'a') + "\n\n"}}));
    EXPECT_EQ(sent[4].params, (Json{{"chat_id", 6}, {"text", std::string(3000, 'b')}}));
    EXPECT_EQ(logs.count("[telegram-bridge] HTML send failed, retrying as plain text: Api { error_code: 400, "
                         "description: \"Bad Request: can't parse entities: Unsupported start tag\" }"),
              2u);
}

// A proxy program of the machine on a free loopback port, ended with the test.
class ProxyPeer {
public:
    // The port is chosen before `args` runs, so the callback can put it on the command line or
    // write it to a config file before the program starts. The constructor returns once the port
    // accepts connections, and throws if the program cannot be started or does not come to listen.
    ProxyPeer(const std::string& program, const std::function<std::vector<std::string>(int)>& args) {
        port_ = free_port();
        platform::ProcessSpec spec;
        spec.program = program;
        spec.args = args(port_);
        auto started = platform::spawn(spec);
        if (!started) throw std::runtime_error("cannot start " + program);
        process_.emplace(std::move(*started));
        if (!kestrova::test::eventually([&] { return accepts(); }))
            throw std::runtime_error(program + " does not listen");
    }
    ~ProxyPeer() { stop(); }
    // Can be called more than once: the reset empties process_, so the destructor does nothing
    // after an explicit stop. port_ is kept, which lets a test go on addressing the port of a
    // stopped proxy.
    void stop() {
        if (process_) process_->terminate_group(std::chrono::seconds(2));
        process_.reset();
    }
    int port() const { return port_; }

private:
    // Binding with port 0 lets the kernel pick a free port, and getsockname reads back which one.
    // The socket is closed again so that the proxy program can bind the port itself.
    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    // Probes with a new socket on each try and closes it whether or not the connection succeeded.
    bool accepts() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return ok;
    }

    int port_ = 0;
    std::optional<platform::Process> process_;
};

TEST(TelegramProxyPeers, SocksAndHttpProxiesCarryTheCalls) {
    FakeTelegramServer telegram;
    telegram.add_bot(token, bot_user("via_proxy"));
    kestrova::test::TempDir folder;
    ProxyPeer socks("microsocks", [](int port) {
        return std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port)};
    });
    // The temporary stream closes at the end of the statement, so these lines are on disk before
    // the callback below appends the port to the same file. The Via header is left on because the
    // test looks for it.
    std::ofstream(folder / "tinyproxy.conf") << "Listen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nDisableViaHeader No\n";
    ProxyPeer http("tinyproxy", [&](int port) {
        std::ofstream(folder / "tinyproxy.conf", std::ios::app) << "Port " << port << "\n";
        return std::vector<std::string>{"-d", "-c", (folder / "tinyproxy.conf").string()};
    });
    BotAccess bots(telegram.url());
    for (const std::string& proxy :
         {"socks5://127.0.0.1:" + std::to_string(socks.port()), "socks5h://127.0.0.1:" + std::to_string(socks.port()),
          "127.0.0.1:" + std::to_string(http.port()), "http://127.0.0.1:" + std::to_string(http.port())}) {
        EXPECT_EQ(run_task([&] { return bots.get_me(token, proxy); }), "via_proxy") << proxy;
    }
    EXPECT_EQ(telegram.calls("getMe").size(), 4u);
    // Index 2 is the proxy text without a scheme, the first of the two that go through tinyproxy.
    ASSERT_TRUE(telegram.calls("getMe")[2].via);
    EXPECT_NE(telegram.calls("getMe")[2].via->find("tinyproxy"), std::string::npos);

    // With the proxies gone the same calls fail: they went through them.
    socks.stop();
    http.stop();
    for (const std::string& proxy :
         {"socks5://127.0.0.1:" + std::to_string(socks.port()), "127.0.0.1:" + std::to_string(http.port())}) {
        auto failed = run_task([&] { return bots.get_me(token, proxy); });
        ASSERT_FALSE(failed) << proxy;
        EXPECT_TRUE(failed.error().message().starts_with("Network(")) << failed.error().message();
    }
    // Still four although the fake server is running, so the client did not fall back to a direct
    // connection.
    EXPECT_EQ(telegram.calls("getMe").size(), 4u);
}

}  // namespace
}  // namespace kestrova::telegram
