// The test runner: `kestrova_tests <test program> [GoogleTest options]`. A test
// program is a shared object of one folder's tests; the runner holds the
// library, the support code and GoogleTest, and the program's tests register
// with them while it loads.
#include <dlfcn.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <test program .so> [GoogleTest options]\n", argv[0]);
        return 2;
    }
    // Never closed: its tests stay registered until the process ends.
    if (!::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], ::dlerror());
        return 2;
    }
    argv[1] = argv[0];
    --argc;
    ++argv;
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
