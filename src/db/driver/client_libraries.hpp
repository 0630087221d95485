#pragma once

#include "platform/lazy_import.hpp"

// The database client libraries, bound on first use (client_libraries.S,
// libsqlite3.S).
extern "C" {
extern kestrova::platform::LazyImport lazy_import_libpq;
extern kestrova::platform::LazyImport lazy_import_libmariadb;
extern kestrova::platform::LazyImport lazy_import_libmongoc;
extern kestrova::platform::LazyImport lazy_import_libbson;
extern kestrova::platform::LazyImport lazy_import_libhiredis;
extern kestrova::platform::LazyImport lazy_import_libsqlite3;
}
