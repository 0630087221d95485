/*
 * Reads file texts from HEAD and the index through libgit2, which is loaded at run time.
 * Repository::open is the gate: it checks that the library is there, and the other functions take
 * an open Repository as proof. Paths are first brought into the library's form, then looked up in
 * a tree or the index, and both routes end in the same blob reader. Each raw handle goes into an
 * owner right after the call that made it succeeds, so early returns release it.
 */
#include "git/read_only.hpp"

#include <algorithm>

#include "git/libgit2.hpp"
#include "git/paths.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

namespace {

// Reached only with an open repository, which the loaded library opened.
const Libgit2& lib() { return *libgit2(); }

// Release is a member of the function table, called through lib(). A unique_ptr skips its deleter
// when null, so an empty owner never reaches the library.
template <typename T, auto Release>
struct Releaser {
    void operator()(T* object) const { (lib().*Release)(object); }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

using Reference = Owned<git_reference, &Libgit2::reference_free>;
using Object = Owned<git_object, &Libgit2::object_free>;
using TreeEntry = Owned<git_tree_entry, &Libgit2::tree_entry_free>;
using Blob = Owned<git_blob, &Libgit2::blob_free>;
using Index = Owned<git_index, &Libgit2::index_free>;

// The library's own error is of no use to these callers; drop it.
void discard_error() { lib().error_clear(); }

// The path as the library names entries: forward slashes, relative, no "." or
// ".." first component, no NUL. Nothing for a path that names no entry.
std::optional<std::string> repository_path(std::string_view path) {
    // "src\a.txt" becomes "src/a.txt", while "C:\a.txt" and "/a.txt" are refused. A NUL is refused
    // because the library gets a C string, which would end there and name another entry.
    std::string out(path);
    std::ranges::replace(out, '\\', '/');
    const std::string_view first = std::string_view(out).substr(0, out.find('/'));
    const bool drive = out.size() >= 2 && out[1] == ':' &&
                       ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
    if (out.empty() || out.starts_with('/') || drive || first == "." || first == ".." ||
        out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

// The lookup fails for an id that is not a blob, such as a folder's tree. The raw bytes belong to
// the blob, so they are copied before it is released, by size so that embedded NULs survive.
std::optional<std::string> blob_text(git_repository* repo, const git_oid* id) {
    git_blob* raw = nullptr;
    if (lib().blob_lookup(&raw, repo, id) != 0) {
        discard_error();
        return std::nullopt;
    }
    Blob blob(raw);
    const auto* bytes = static_cast<const char*>(lib().blob_rawcontent(blob.get()));
    std::string content(bytes, static_cast<std::size_t>(lib().blob_rawsize(blob.get())));
    if (!utf8::is_valid(content)) return std::nullopt;
    return content;
}

Index open_index(git_repository* repo) {
    git_index* raw = nullptr;
    if (lib().repository_index(&raw, repo) != 0) {
        discard_error();
        return nullptr;
    }
    Index index(raw);
    // A handle kept across calls would otherwise answer a stale index.
    if (lib().index_read(index.get(), 0) != 0) discard_error();
    return index;
}

// The entry is borrowed from the index and must not outlive it. The final 0 is the stage; a
// conflicting path has entries only at stages 1 to 3 and so is not found.
const git_index_entry* stage0_entry(git_index* index, std::string_view path) {
    auto library_path = repository_path(path);
    if (!library_path) return nullptr;
    return lib().index_get_bypath(index, library_path->c_str(), 0);
}

}  // namespace

void Repository::Free::operator()(git_repository* repo) const { lib().repository_free(repo); }

std::optional<Repository> Repository::open(const std::filesystem::path& dir) {
    // Must precede the first use of lib(), which dereferences the same pointer.
    if (libgit2() == nullptr) return std::nullopt;
    git_repository* raw = nullptr;
    if (lib().repository_open(&raw, dir.c_str()) != 0) {
        discard_error();
        return std::nullopt;
    }
    return Repository(raw);
}

// The handle is released at once. The second test still answers when the library is absent or
// cannot open the folder.
bool is_git_repo(const std::filesystem::path& dir) { return Repository::open(dir).has_value() || has_dot_git(dir); }

// Goes from HEAD to its tree, then to the entry and its blob; a miss at any step gives nothing.
std::optional<std::string> read_head_file(const Repository& repo, std::string_view path) {
    auto library_path = repository_path(path);
    if (!library_path) return std::nullopt;
    git_reference* raw_head = nullptr;
    if (lib().repository_head(&raw_head, repo.get()) != 0) {
        discard_error();  // an unborn HEAD has no files
        return std::nullopt;
    }
    Reference head(raw_head);
    git_object* raw_tree = nullptr;
    if (lib().reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) != 0) {
        discard_error();
        return std::nullopt;
    }
    Object tree(raw_tree);
    // The cast below is valid only for a tree object.
    if (lib().object_type(tree.get()) != GIT_OBJECT_TREE) return std::nullopt;
    git_tree_entry* raw_entry = nullptr;
    if (lib().tree_entry_bypath(&raw_entry, reinterpret_cast<git_tree*>(tree.get()), library_path->c_str()) != 0) {
        discard_error();
        return std::nullopt;
    }
    TreeEntry entry(raw_entry);
    // The id points into the entry, which therefore has to live until the blob has been read.
    return blob_text(repo.get(), lib().tree_entry_id(entry.get()));
}

bool index_has_path(const Repository& repo, std::string_view path) {
    Index index = open_index(repo.get());
    return index && stage0_entry(index.get(), path) != nullptr;
}

// The index is held to the end because the entry, and the id inside it, are its memory.
std::optional<std::string> read_index_file(const Repository& repo, std::string_view path) {
    Index index = open_index(repo.get());
    if (!index) return std::nullopt;
    const git_index_entry* entry = stage0_entry(index.get(), path);
    if (!entry) return std::nullopt;
    return blob_text(repo.get(), &entry->id);
}

}  // namespace kestrova::git
