#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "db/jobs/job.hpp"
#include "platform/process.hpp"

namespace kestrova::db::jobs {

// How a watched child ended: its exit status, or none when the job's
// cancellation ended it (its whole process group was terminated).
struct ChildOutcome {
    std::optional<platform::ExitStatus> status;
    bool cancelled() const { return !status; }
};

// Waits for `child` while looking at the job's cancellation every `period`.
// A cancellation terminates the child's process group and answers cancelled;
// only an error of waiting for a child that was not cancelled is returned.
Task<std::expected<ChildOutcome, platform::ProcessError>> wait_with_cancel(
    platform::Process child, std::shared_ptr<CancelHandle> cancel,
    std::chrono::milliseconds period = std::chrono::milliseconds(50));

// "exit code: 1", or the code in hexadecimal ("0x...") when its top bit is set;
// a child ended by a signal reads "signal: N".
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace kestrova::db::jobs
