#include "git/libgit2.hpp"

namespace kestrova::git {

std::expected<const Libgit2*, std::string> load_libgit2() { return platform::load_module<Libgit2>(); }

const Libgit2* libgit2() {
    auto loaded = load_libgit2();
    return loaded ? *loaded : nullptr;
}

}  // namespace kestrova::git
