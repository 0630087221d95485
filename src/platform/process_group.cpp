/*
 * Scans a fresh process list on each call, so the answer is a snapshot that a later fork can
 * outdate.
 */
#include "platform/process_group.hpp"

#include <algorithm>

#include "platform/process_table.hpp"

namespace kestrova::platform::detail {

bool group_has_live_members(pid_t pgid) {
    auto processes = list_processes();
    return std::any_of(processes.begin(), processes.end(),
                       [pgid](const ProcessStat& p) { return p.live() && p.pgrp == pgid; });
}

}  // namespace kestrova::platform::detail
