#pragma once

#include <git2.h>

#include <expected>
#include <string>

#include "git/error.hpp"
#include "platform/module.hpp"

// libgit2's functions, from the git module (git/libgit2_module.cpp) loaded and
// initialised on first use: linked, the library and its dependencies
// (Kerberos, TLS, SSH) cost every start of the server their loading, for the
// few requests that read a repository with it.
namespace kestrova::git {

struct Libgit2 {
    static constexpr platform::ModuleSpec module{"git", "the git library (libgit2)", "libgit2-1.5"};

    decltype(&git_error_last) error_last;
    decltype(&git_error_clear) error_clear;
    decltype(&git_repository_open) repository_open;
    decltype(&git_repository_open_ext) repository_open_ext;
    decltype(&git_repository_free) repository_free;
    decltype(&git_repository_head) repository_head;
    decltype(&git_repository_index) repository_index;
    decltype(&git_reference_peel) reference_peel;
    decltype(&git_reference_free) reference_free;
    decltype(&git_object_type) object_type;
    decltype(&git_object_free) object_free;
    decltype(&git_tree_entry_bypath) tree_entry_bypath;
    decltype(&git_tree_entry_id) tree_entry_id;
    decltype(&git_tree_entry_free) tree_entry_free;
    decltype(&git_blob_lookup) blob_lookup;
    decltype(&git_blob_rawcontent) blob_rawcontent;
    decltype(&git_blob_rawsize) blob_rawsize;
    decltype(&git_blob_free) blob_free;
    decltype(&git_index_read) index_read;
    decltype(&git_index_get_bypath) index_get_bypath;
    decltype(&git_index_free) index_free;
    decltype(&git_worktree_lookup) worktree_lookup;
    decltype(&git_worktree_validate) worktree_validate;
    decltype(&git_worktree_free) worktree_free;
};

// The loaded library, or why it could not be loaded (the loader's text, as other).
std::expected<const Libgit2*, GitError> load_libgit2();

// The same, null when it cannot be loaded: then no repository opens through it.
const Libgit2* libgit2();

}  // namespace kestrova::git
