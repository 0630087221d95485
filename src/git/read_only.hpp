#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct git_repository;

// Read-only questions answered through libgit2 without starting git. All of
// them block and run on the blocking pool; a handle stays on one thread.
namespace kestrova::git {

class Repository {
public:
    // The top of a work tree, a linked worktree or a git directory; the library
    // does not search upward.
    static std::optional<Repository> open(const std::filesystem::path& dir);

    git_repository* get() const { return repo_.get(); }

private:
    struct Free {
        void operator()(git_repository* repo) const;
    };
    explicit Repository(git_repository* repo) : repo_(repo) {}
    std::unique_ptr<git_repository, Free> repo_;
};

// A repository the library can open, or at least a folder holding ".git".
bool is_git_repo(const std::filesystem::path& dir);

// The file's text at HEAD; nothing when it is missing, not a file, or not
// valid UTF-8.
std::optional<std::string> read_head_file(const Repository& repo, std::string_view path);

// Whether the index holds the path at stage 0.
bool index_has_path(const Repository& repo, std::string_view path);

// The text staged for the path at stage 0, on the same terms as read_head_file.
std::optional<std::string> read_index_file(const Repository& repo, std::string_view path);

}  // namespace kestrova::git
