#pragma once

namespace kestrova::platform {

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE
// instead of killing the whole server (a child that exits while we still
// write to its stdin is ordinary). Call once at start-up, before any thread
// starts. Children get the default disposition back when they are spawned.
void ignore_broken_pipe_signal();

}  // namespace kestrova::platform
