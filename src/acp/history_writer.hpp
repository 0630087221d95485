#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "acp/history_file.hpp"
#include "util/awaitable.hpp"
#include "util/channel.hpp"

namespace kestrova::acp {

using HistorySender = util::Channel<AcpHistoryFile>::Sender;

struct HistoryWriterOptions {
    std::filesystem::path dir;  // the history folder
    std::chrono::steady_clock::duration window = std::chrono::milliseconds(500);
    // Where "[acp] history write failed for ..." goes; the process logger when unset.
    std::function<void(const std::string&)> log;
};

inline constexpr std::size_t history_channel_capacity = 64;

// Starts the session's history writer on `executor` and returns the sending
// side of its snapshot channel (room for 64). The writer keeps only the newest
// snapshot and writes it at most once per window, which opens with the first
// snapshot after a write and is never extended; when every sender is gone it
// writes what is pending at once and ends.
HistorySender spawn_history_writer(asio::any_io_executor executor, std::string session_id,
                                   HistoryWriterOptions options);

// Waits while the channel is full; a snapshot sent after the writer ended is dropped.
Task<void> send_snapshot(const HistorySender& sender, AcpHistoryFile snapshot);

}  // namespace kestrova::acp
