#include "app/descriptor_limit.hpp"

#include <sys/resource.h>

#include <fstream>

namespace kestrova::app {

namespace {

// An unlimited hard limit cannot be the soft one: the kernel caps descriptors at fs.nr_open.
rlim_t kernel_descriptor_cap() {
    std::ifstream in("/proc/sys/fs/nr_open");
    rlim_t cap = 0;
    if (!(in >> cap) || cap == 0) cap = 1 << 20;
    return cap;
}

}  // namespace

bool raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernel_descriptor_cap() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace kestrova::app
