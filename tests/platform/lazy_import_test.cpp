/*
 * Tests the filling of a table of function pointers from a shared library named at run time. A
 * helper builds a table whose slots hold marker values, so a test can tell whether a slot was
 * written. zlib serves as the real library because the test can compare the slots with its own
 * addresses of the same functions. The failure cases check that binding is all or nothing.
 */
#include "platform/lazy_import.hpp"

#include <dlfcn.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <array>

namespace kestrova::platform {
namespace {

// A table as the assembly lays it out, with slots still on their first-call
// thunks (here: recognisable markers).
template <std::size_t N>
struct Table {
    std::array<const char*, N> names;
    std::array<void*, N> slots{};
    LazyImport import;

    // `import` points into this object's own arrays, so a table must stay where it was built: a
    // copy would still refer to the original's slots.
    Table(const char* soname, std::array<const char*, N> wanted) : names(wanted) {
        for (std::size_t i = 0; i < N; ++i) slots[i] = marker(i);
        import = LazyImport{soname, names.data(), slots.data(), N, nullptr};
    }
    // Distinct values that are compared and not called: slot 0 holds 0x1000, slot 1 holds 0x1001.
    static void* marker(std::size_t i) { return reinterpret_cast<void*>(0x1000 + i); }
    bool untouched() const {
        for (std::size_t i = 0; i < N; ++i)
            if (slots[i] != marker(i)) return false;
        return import.handle == nullptr;
    }
};

TEST(LazyImport, BindsEveryFunctionOfTheTableOnce) {
    Table<2> table("libz.so.1", {"zlibVersion", "crc32"});
    ASSERT_TRUE(load_lazy_import(table.import));
    EXPECT_EQ(table.slots[0], reinterpret_cast<void*>(&zlibVersion));
    EXPECT_EQ(table.slots[1], reinterpret_cast<void*>(&crc32));
    void* handle = table.import.handle;
    ASSERT_NE(handle, nullptr);
    // A second load succeeds without replacing the handle.
    ASSERT_TRUE(load_lazy_import(table.import));
    EXPECT_EQ(table.import.handle, handle);
}

TEST(LazyImport, AMissingLibraryOrFunctionIsAnErrorAndChangesNoSlot) {
    struct Case {
        const char* soname;
        std::array<const char*, 2> names;
        const char* named;
    };
    // In the second case the first name does exist in zlib. Its slot must still keep the marker,
    // so no slot may be written until all names are found.
    const Case cases[] = {
        {"libkestrova-no-such-library.so.0", {"zlibVersion", "crc32"}, "libkestrova-no-such-library.so.0"},
        {"libz.so.1", {"zlibVersion", "kestrova_no_such_function"}, "kestrova_no_such_function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        Table<2> table(c.soname, c.names);
        auto loaded = load_lazy_import(table.import);
        ASSERT_FALSE(loaded);
        // The error has to name the culprit: the library in the first case, the function in the
        // second.
        EXPECT_NE(loaded.error().find(c.named), std::string::npos) << loaded.error();
        EXPECT_TRUE(table.untouched());
    }
}

}  // namespace
}  // namespace kestrova::platform
