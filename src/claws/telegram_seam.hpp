#pragma once

#include <string>

#include "acp/event.hpp"
#include "claws/runtime.hpp"
#include "util/awaitable.hpp"

namespace kestrova::claws {

// What the claw manager asks of the Telegram side: one bridge per claw, the
// permission questions of claws that answer them over Telegram, and the
// report of a scheduled request's outcome.
class TelegramSeam {
public:
    virtual ~TelegramSeam() = default;

    virtual Task<void> start_bridge(std::string claw_id) = 0;
    virtual Task<void> stop_bridge(std::string claw_id) = 0;
    // Started without being awaited by the prompt exchange.
    virtual void ask_permission(std::string claw_id, std::string session_id,
                                acp::AcpEvent::PermissionRequest question) = 0;
    virtual Task<void> report_cron_result(std::string claw_id, ClawResponse response) = 0;
};

// No bridges: every call does nothing.
class NoTelegram : public TelegramSeam {
public:
    Task<void> start_bridge(std::string) override { co_return; }
    Task<void> stop_bridge(std::string) override { co_return; }
    void ask_permission(std::string, std::string, acp::AcpEvent::PermissionRequest) override {}
    Task<void> report_cron_result(std::string, ClawResponse) override { co_return; }
};

}  // namespace kestrova::claws
