/*
 * Fetches the table of libgit2 functions through the module loader, reporting a failed load as an
 * error or as null.
 */
#include "git/libgit2.hpp"

namespace kestrova::git {

std::expected<const Libgit2*, GitError> load_libgit2() {
    auto loaded = platform::load_module<Libgit2>();
    if (!loaded) return std::unexpected(GitError::other(loaded.error().message()));
    return *loaded;
}

const Libgit2* libgit2() {
    auto loaded = load_libgit2();
    return loaded ? *loaded : nullptr;
}

}  // namespace kestrova::git
