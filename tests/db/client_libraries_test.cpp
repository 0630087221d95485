#include "db/driver/client_libraries.hpp"

#include <gtest/gtest.h>

#include "db/ssh_tunnel/libssh.hpp"

namespace kestrova::db {
namespace {

// Each table names the installed library and only functions it has: a wrong
// name would otherwise show only at the first connection of that kind.
TEST(ClientLibraries, EveryTableLoads) {
    for (auto* library : {&lazy_import_libpq, &lazy_import_libmariadb, &lazy_import_libmongoc, &lazy_import_libbson,
                          &lazy_import_libhiredis, &lazy_import_libsqlite3, &lazy_import_libssh}) {
        SCOPED_TRACE(library->soname);
        auto loaded = platform::load_lazy_import(*library);
        EXPECT_TRUE(loaded) << loaded.error();
    }
}

}  // namespace
}  // namespace kestrova::db
