/*
 * Tests the per-session event log and the coroutine that fills it. Events arrive on a broadcast,
 * the subscriber gives each one a sequence number, records it in the session state, and passes the
 * numbered pair on to a relay that readers listen to. The log keeps a bounded number of the newest
 * events, so a reader who missed some can ask for those after a given number. The subscriber tests
 * run its context by hand, which makes the order of sending and receiving exact.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "acp_manager/event_log_subscriber.hpp"
#include "harness.hpp"

namespace kestrova::acp_manager::test {
namespace {

using acp::AcpEvent;

AcpEvent chunk(const std::string& text) {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = text;
    return AcpEvent::MessageChunk{content};
}

std::shared_ptr<const AcpEvent> shared(AcpEvent event) { return std::make_shared<const AcpEvent>(std::move(event)); }

TEST(EventLog, NumbersFromOneAndKeepsTheNewestTenThousand) {
    EventLog log;
    EXPECT_EQ(log.newest_seq(), 0u);
    // Events get the numbers 1 to 10001; the last append pushes number 1 out, so the log starts at
    // 2 while numbering goes on.
    for (int i = 0; i < 10001; ++i) log.append(shared(chunk(std::to_string(i))));
    ASSERT_EQ(log.events().size(), 10000u);
    EXPECT_EQ(log.events().front().seq, 2u);
    EXPECT_EQ(log.newest_seq(), 10001u);
    EXPECT_EQ(log.next_seq(), 10002u);

    // The number passed in is the last one the reader already has, so it is left out: after 9998
    // come 9999, 10000 and 10001.
    auto tail = log.after(9998);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[0].seq, 9999u);
    EXPECT_EQ(log.after(0).size(), 10000u);  // older than the oldest: what is left
    EXPECT_TRUE(log.after(10001).empty());
}

TEST(EventLog, StateFollowsPromptsAndSessionUpdates) {
    AcpSessionState state;
    state.modes = Json("modes-0");
    state.config_options = Json("options-0");
    // An end without a start must not invent a start time; the state simply stays idle.
    record_event(state, shared(AcpEvent::PromptEnd{"EndTurn"}), 5);
    EXPECT_FALSE(state.is_processing);
    EXPECT_FALSE(state.processing_started_at);

    record_event(state, shared(AcpEvent::PromptStart{"first"}), 100);
    // A second start moves the start time to 200, but its empty text is passed over when the last
    // prompt is looked up, so "first" is still found.
    record_event(state, shared(AcpEvent::PromptStart{""}), 200);
    EXPECT_TRUE(state.is_processing);
    EXPECT_EQ(state.processing_started_at, 200u);
    EXPECT_EQ(last_prompt_text(state.log), "first");
    record_event(state, shared(AcpEvent::PromptEnd{"EndTurn"}), 300);
    EXPECT_FALSE(state.is_processing);
    // Ending a prompt clears only the flag; the time of the last start remains readable.
    EXPECT_EQ(state.processing_started_at, 200u);

    // An absent part means unchanged, not cleared: only the commands are given here, so modes and
    // options keep their values.
    record_event(state, shared(AcpEvent::SessionState{std::nullopt, std::nullopt, Json("commands-1")}), 400);
    EXPECT_EQ(state.commands, Json("commands-1"));
    EXPECT_EQ(state.modes, Json("modes-0"));
    EXPECT_EQ(state.config_options, Json("options-0"));
    EXPECT_EQ(state.log.newest_seq(), 5u);
}

// The subscriber on a context this test runs by hand, so that events can pile
// up in the broadcast before it takes any.
struct SubscriberRig {
    SubscriberRig() : events(broadcast_capacity), relay(broadcast_capacity) {
        auto options = std::make_shared<ManagerOptions>();
        options->log = [this](const std::string& line) { log.add(line); };
        // The subscription is made right here, while the coroutine does not run until the context
        // is polled. Events sent in between therefore wait in the broadcast and are not missed.
        asio::co_spawn(context, event_log_subscriber(events.subscribe(), state, relay, options), asio::detached);
    }
    asio::io_context context;
    Lines log;
    acp::EventSender events;
    RelaySender relay;
    std::shared_ptr<AcpSessionState> state = std::make_shared<AcpSessionState>();
};

TEST(EventLogSubscriber, LogsBeforeRelayingAndRelaysNumberedPairs) {
    SubscriberRig rig;
    auto relayed = rig.relay.subscribe();
    rig.context.poll();
    rig.events.send(chunk("a"));
    rig.events.send(AcpEvent::PromptStart{"go"});
    rig.context.poll();

    auto first = relayed.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, 1u);
    EXPECT_EQ(first->event->kind(), "message_chunk");
    EXPECT_EQ(relayed.try_recv()->seq, 2u);
    std::lock_guard lock(rig.state->mutex);
    EXPECT_EQ(rig.state->log.newest_seq(), 2u);
    EXPECT_TRUE(rig.state->is_processing);
}

TEST(EventLogSubscriber, AfterFallingBehindWarnsAndNumbersOnWithoutGap) {
    SubscriberRig rig;
    rig.context.poll();  // the subscriber waits for its first event
    // The broadcast holds 2048 events, so sending 3000 without a poll overwrites the first 952,
    // which is the number the warning must give.
    for (int i = 0; i < 3000; ++i) rig.events.send(chunk(std::to_string(i)));
    rig.context.poll();

    EXPECT_TRUE(rig.log.contains("[acp] WARNING: EventLog subscriber lagged by 952 events"));
    std::lock_guard lock(rig.state->mutex);
    const auto& logged = rig.state->log.events();
    ASSERT_EQ(logged.size(), 2048u);
    // Numbers are given when an event is logged, not when it is sent. The lost events leave no
    // hole: event 952 becomes number 1 and event 2999 becomes number 2048.
    EXPECT_EQ(logged.front().seq, 1u);
    EXPECT_EQ(logged.back().seq, 2048u);
    // The oldest events were the ones lost: the log starts with event 952.
    EXPECT_EQ(logged.front().event->get_if<AcpEvent::MessageChunk>()->content["text"], "952");
}

TEST(EventLogSubscriber, EndsWhenTheBroadcastCloses) {
    SubscriberRig rig;
    auto relayed = rig.relay.subscribe();
    rig.relay = RelaySender(1);  // only the subscriber's relay sender is left
    // Assigning a new sender drops the last sender of the old broadcast, which closes it; that is
    // the signal for the subscriber to end.
    rig.events = acp::EventSender(1);
    rig.context.run();  // returns: the subscriber ended
    EXPECT_EQ(relayed.try_recv().error().kind, util::RecvError::Kind::closed);
}

}  // namespace
}  // namespace kestrova::acp_manager::test
