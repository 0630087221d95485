#pragma once

#include <sys/types.h>

namespace kestrova::platform::detail {

// True while a process other than a zombie belongs to process group `pgid`
// (read from /proc: a zombie leader keeps the group id reserved but is no
// longer a member that needs ending).
bool group_has_live_members(pid_t pgid);

}  // namespace kestrova::platform::detail
