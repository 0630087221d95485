#pragma once

namespace kestrova::app {

// Raises the soft limit on open descriptors to the hard limit. Every
// connection, watcher and child pipe holds descriptors, and the usual soft
// limit (1024) is far below what the system lets the process have. False when
// the limit could not be read or changed; the old one then stays.
bool raise_descriptor_limit();

}  // namespace kestrova::app
