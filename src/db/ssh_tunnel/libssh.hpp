#pragma once

#include "platform/lazy_import.hpp"

// libssh, bound on first use (libssh.S).
extern "C" kestrova::platform::LazyImport lazy_import_libssh;
