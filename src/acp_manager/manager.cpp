/*
 * Looks up live connections by session id and hands out their senders, receivers, state and client
 * counters. Lookups hold the connection lock and return copies or new subscriptions, so callers
 * keep no reference into the map. Client attach and detach also maintain the time at which a
 * session was left without clients, under a lock of its own. An unknown id gives an empty, null or
 * false answer, or makes a send do nothing.
 */
#include "acp_manager/manager.hpp"

#include <thread>
#include <vector>

#include "acp_manager/raw_log.hpp"

namespace kestrova::acp_manager {

AcpManager::AcpManager(asio::any_io_executor executor, std::shared_ptr<ManagerServices> services,
                       ManagerOptions options)
    : executor_(std::move(executor)),
      services_(std::move(services)),
      options_(std::make_shared<const ManagerOptions>(std::move(options))) {
    // Read now, so that its warning comes at start-up.
    raw_log_enabled(*options_);
}

AcpManager::~AcpManager() {
    std::vector<std::thread> teardowns;
    // destroy_handle blocks, so each connection gets its own thread and the waits overlap instead
    // of adding up. The map is walked without its lock, so no other thread may still be using the
    // manager.
    for (auto& [id, handle] : connections_)
        teardowns.emplace_back([handle = std::move(handle), options = options_]() mutable {
            destroy_handle(std::move(handle), *options);
        });
    for (auto& t : teardowns) t.join();
}

std::optional<CommandSender> AcpManager::get_command_sender(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    // A connection can be present without a command sender, so an empty answer does not prove the
    // id is unknown.
    if (it == connections_.end() || !it->second.cmd_tx) return std::nullopt;
    return *it->second.cmd_tx;
}

std::optional<RelayReceiver> AcpManager::subscribe_events(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    if (it == connections_.end()) return std::nullopt;
    return it->second.relay_tx.subscribe();
}

std::shared_ptr<AcpSessionState> AcpManager::get_session_state(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    return it == connections_.end() ? nullptr : it->second.state;
}

bool AcpManager::is_alive(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    return it != connections_.end() && it->second.is_alive();
}

bool AcpManager::can_answer(std::string_view session_id) const {
    // Copying the pointer lets the connection lock go before the record's lock is taken, and keeps
    // the record alive if the connection is removed in between.
    std::shared_ptr<AcpSessionState> state;
    {
        std::lock_guard lock(connections_mutex_);
        auto it = connections_.find(std::string(session_id));
        if (it == connections_.end() || !it->second.is_alive()) return false;
        state = it->second.state;
    }
    // With no record to say that the output ended, being alive is enough.
    if (!state) return true;
    std::lock_guard lock(state->mutex);
    return !state->output_ended;
}

void AcpManager::broadcast_event(std::string_view session_id, acp::AcpEvent event) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    if (it != connections_.end()) it->second.event_tx.send(std::move(event));
}

void AcpManager::send_unlogged_event(std::string_view session_id, acp::AcpEvent event) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    // Goes straight to the relay, past the broadcast that event_log_subscriber numbers, so the 0
    // stays.
    if (it != connections_.end())
        it->second.relay_tx.send(SequencedEvent{0, std::make_shared<const acp::AcpEvent>(std::move(event))});
}

std::optional<std::uint32_t> AcpManager::ws_client_count(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    if (it == connections_.end()) return std::nullopt;
    return it->second.ws_clients->load();
}

WsClientCounter AcpManager::attach_ws_client(std::string_view session_id) {
    WsClientCounter counter;
    {
        std::lock_guard lock(connections_mutex_);
        auto it = connections_.find(std::string(session_id));
        if (it == connections_.end()) return nullptr;
        counter = it->second.ws_clients;
    }
    counter->fetch_add(1);
    std::lock_guard lock(activity_mutex_);
    // A session with a client is not idle, so the time left by an earlier detach is removed.
    last_activity_.erase(std::string(session_id));
    return counter;
}

void AcpManager::detach_ws_client(std::string_view session_id, const WsClientCounter& counter) {
    // Lowers the counter obtained at attach, which may belong to a connection since replaced under
    // this id; the check below reads the current connection's counter.
    if (counter) counter->fetch_sub(1);
    auto left = ws_client_count(session_id);
    // With two clients, the first to leave finds 1 left and returns, and the second finds 0 and
    // starts the idle clock. An id without a connection gets a time as well.
    if (left && *left > 0) return;
    std::lock_guard lock(activity_mutex_);
    last_activity_.insert_or_assign(std::string(session_id), Clock::now());
}

std::optional<WsRelay> AcpManager::relay_for_ws_client(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    if (it == connections_.end()) return std::nullopt;
    // Both are taken under one hold of the lock, so they belong to the same connection.
    return WsRelay{it->second.relay_tx.subscribe(), it->second.state};
}

std::optional<ProcessingStatus> AcpManager::processing_status(std::string_view session_id) const {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(std::string(session_id));
    if (it == connections_.end()) return std::nullopt;
    const AcpSessionState& state = *it->second.state;
    // Taken while the connection lock is held. Code that needs both must keep this order, or two
    // threads could deadlock.
    std::lock_guard record(state.mutex);
    if (!state.processing_started_at) return std::nullopt;
    return ProcessingStatus{*state.processing_started_at, last_prompt_text(state.log)};
}

}  // namespace kestrova::acp_manager
