#include "git/libgit2.hpp"

#include <expected>
#include <string>

#include "platform/shared_library.hpp"
#include "util/logger.hpp"

namespace kestrova::git {

namespace {

std::expected<Libgit2, std::string> load() {
    auto lib = platform::SharedLibrary::open("libgit2.so." LIBGIT2_SOVERSION);
    if (!lib) return std::unexpected(lib.error());
    Libgit2 api{};
    decltype(&git_libgit2_init) init = nullptr;
    std::string missing;
    auto bind = [&](auto& slot, const char* name) { lib->bind(slot, name, missing); };
    bind(init, "git_libgit2_init");
    bind(api.error_last, "git_error_last");
    bind(api.error_clear, "git_error_clear");
    bind(api.repository_open, "git_repository_open");
    bind(api.repository_open_ext, "git_repository_open_ext");
    bind(api.repository_free, "git_repository_free");
    bind(api.repository_head, "git_repository_head");
    bind(api.repository_index, "git_repository_index");
    bind(api.reference_peel, "git_reference_peel");
    bind(api.reference_free, "git_reference_free");
    bind(api.object_type, "git_object_type");
    bind(api.object_free, "git_object_free");
    bind(api.tree_entry_bypath, "git_tree_entry_bypath");
    bind(api.tree_entry_id, "git_tree_entry_id");
    bind(api.tree_entry_free, "git_tree_entry_free");
    bind(api.blob_lookup, "git_blob_lookup");
    bind(api.blob_rawcontent, "git_blob_rawcontent");
    bind(api.blob_rawsize, "git_blob_rawsize");
    bind(api.blob_free, "git_blob_free");
    bind(api.index_read, "git_index_read");
    bind(api.index_get_bypath, "git_index_get_bypath");
    bind(api.index_free, "git_index_free");
    bind(api.worktree_lookup, "git_worktree_lookup");
    bind(api.worktree_validate, "git_worktree_validate");
    bind(api.worktree_free, "git_worktree_free");
    if (!missing.empty()) return std::unexpected(missing);
    std::move(*lib).keep_for_process();
    init();
    return api;
}

}  // namespace

const Libgit2* libgit2() {
    static const std::expected<Libgit2, std::string> loaded = [] {
        auto api = load();
        if (!api) logging::get("kestrova::git")->error("libgit2 could not be loaded: " + api.error());
        return api;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace kestrova::git
