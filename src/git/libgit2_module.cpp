// The git module: libgit2's functions that the server calls, the library
// initialised once as it loads.
#include "git/libgit2.hpp"

namespace {

// libgit2 must be initialised before its other functions are called, so that happens before the
// table is handed out. The table is static because callers keep a pointer to it after this
// returns. Its entries must stand in the order in which Libgit2 declares them, as C++ requires of
// designated initialisers; a member left out here would be a null pointer.
const kestrova::git::Libgit2* libgit2_functions() {
    git_libgit2_init();
    static const kestrova::git::Libgit2 functions{
        .error_last = git_error_last,
        .error_clear = git_error_clear,
        .repository_open = git_repository_open,
        .repository_open_ext = git_repository_open_ext,
        .repository_free = git_repository_free,
        .repository_head = git_repository_head,
        .repository_index = git_repository_index,
        .reference_peel = git_reference_peel,
        .reference_free = git_reference_free,
        .object_type = git_object_type,
        .object_free = git_object_free,
        .tree_entry_bypath = git_tree_entry_bypath,
        .tree_entry_id = git_tree_entry_id,
        .tree_entry_free = git_tree_entry_free,
        .blob_lookup = git_blob_lookup,
        .blob_rawcontent = git_blob_rawcontent,
        .blob_rawsize = git_blob_rawsize,
        .blob_free = git_blob_free,
        .index_read = git_index_read,
        .index_get_bypath = git_index_get_bypath,
        .index_free = git_index_free,
        .worktree_lookup = git_worktree_lookup,
        .worktree_validate = git_worktree_validate,
        .worktree_free = git_worktree_free,
    };
    return &functions;
}

}  // namespace

// The type named here has to be the one that load_libgit2 asks the loader for.
KESTROVA_MODULE_ENTRY(kestrova::git::Libgit2, libgit2_functions)
