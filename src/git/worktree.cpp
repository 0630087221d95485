/*
 * Makes, checks and prunes linked worktrees and deletes branches, through git commands and
 * libgit2. create_worktree goes in steps: make the folder, add the worktree, fill it when the
 * branch is new, then set up submodules. A failure up to the filling reports "failed", while a
 * submodule failure still gives a ready worktree with a warning. Folder work and the libgit2 check
 * go through run_blocking; their lambdas can hold references because the awaiting coroutine keeps
 * its parameters alive until they finish.
 */
#include "git/worktree.hpp"

#include "git/libgit2.hpp"
#include "git/runner.hpp"
#include "git/worktree_removal.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::git::worktree {

namespace {

namespace fs = std::filesystem;

Task<std::expected<void, std::string>> create_folder(fs::path folder) {
    co_return co_await util::run_blocking([&folder]() noexcept -> std::expected<void, std::string> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        return {};
    });
}

Task<void> remove_folder(fs::path folder) {
    co_await util::run_blocking([&folder]() noexcept {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
}

Task<bool> folder_exists(fs::path folder) {
    co_return co_await util::run_blocking([&folder]() noexcept {
        std::error_code ec;
        return fs::exists(folder, ec);
    });
}

CreateOutcome failed(std::string error) { return {"failed", std::move(error)}; }

std::string library_error_text(const Libgit2& lib) {
    const git_error* error = lib.error_last();
    // The text is copied before the clear, which would invalidate the library's own message.
    std::string text = error && error->message ? error->message : "unknown libgit2 error";
    lib.error_clear();
    return text;
}

// Tells three cases apart: true or false when the repository opens and the worktree is or is not
// intact, and an error when the question cannot be answered.
std::expected<bool, GitError> worktree_validity(const fs::path& repo_dir, const std::string& name) {
    auto loaded = load_libgit2();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const Libgit2* lib = *loaded;
    git_repository* raw_repo = nullptr;
    // Without the search flag's limit, a plain folder inside some other repository would be
    // answered for by that parent repository.
    const int opened = lib->repository_open_ext(&raw_repo, repo_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (opened == GIT_ENOTFOUND) {
        lib->error_clear();
        return std::unexpected(GitError::of(GitError::Kind::not_a_repo));
    }
    // Any other failure says nothing about the worktree itself.
    if (opened != 0) return std::unexpected(GitError::other(library_error_text(*lib)));
    std::unique_ptr<git_repository, void (*)(git_repository*)> owned_repo(raw_repo, lib->repository_free);
    // c_str() would end at the first NUL and look up a shorter name, which might exist.
    if (name.find('\0') != std::string::npos) return false;
    git_worktree* raw = nullptr;
    const int found = lib->worktree_lookup(&raw, owned_repo.get(), name.c_str());
    if (found == GIT_ENOTFOUND) {
        lib->error_clear();
        return false;
    }
    if (found != 0) return std::unexpected(GitError::other(library_error_text(*lib)));
    // Declared after the repository handle, so it is freed first.
    std::unique_ptr<git_worktree, void (*)(git_worktree*)> worktree(raw, lib->worktree_free);
    const bool valid = lib->worktree_validate(worktree.get()) == 0;
    lib->error_clear();
    return valid;
}

}  // namespace

std::string branch_name(std::string_view worktree_name) { return "kestrova/" + std::string(worktree_name); }

Task<CreateOutcome> create_worktree(fs::path folder, fs::path repo, std::string name,
                                    std::optional<std::string> existing_branch,
                                    std::optional<std::string> start_point) {
    // Asked before create_folder, after which the answer would be yes in any case; the cleanups
    // below delete the folder only when it was not there before.
    const bool existed = co_await folder_exists(folder);
    if (auto made = co_await create_folder(folder); !made) co_return failed(std::move(made.error()));

    const std::string folder_text = text::path_text(folder);
    Args add{"worktree", "add"};
    if (existing_branch) {
        add.insert(add.end(), {folder_text, *existing_branch});
    } else {
        // The new branch is set up without writing files; the hard reset below fills them in.
        add.insert(add.end(), {"--no-checkout", "-b", branch_name(name), folder_text});
        if (start_point) add.push_back(*start_point);
    }
    auto added = co_await run_git(repo, std::move(add));
    if (!added) {
        if (!existed) co_await remove_folder(folder);
        co_return failed(added.error().display());
    }

    if (!existing_branch) {
        Args reset{"reset", "--hard"};
        RunOptions writes_index{.changes_repository = true};
        // Runs inside the new worktree, not in the main repository folder, so the reset writes the
        // new worktree's files from its own HEAD.
        auto filled = co_await run_git(folder, std::move(reset), std::move(writes_index));
        if (!filled) {
            (void)co_await remove_worktree(repo, folder);
            if (!existed) co_await remove_folder(folder);
            co_return failed(filled.error().display());
        }
    }

    // The worktree's own files are in place by now, among them the ".gitmodules" this command
    // reads.
    Args submodules{"submodule", "update", "--init", "--recursive"};
    auto initialised = co_await run_git(folder, std::move(submodules));
    if (!initialised)
        co_return CreateOutcome{
            "ready", "Worktree created but submodule initialization failed: " + initialised.error().display()};
    co_return CreateOutcome{"ready", std::nullopt};
}

Task<std::expected<void, GitError>> delete_branch(fs::path repo, std::string branch, bool force) {
    // With -d git refuses a branch that is not fully merged; -D deletes it regardless.
    Args args{"branch", force ? "-D" : "-d", std::move(branch)};
    auto deleted = co_await run_git(std::move(repo), std::move(args));
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return std::expected<void, GitError>{};
}

Task<std::expected<bool, GitError>> is_worktree_valid(fs::path repo, std::string name) {
    co_return co_await util::run_blocking([&]() noexcept { return worktree_validity(repo, name); });
}

Task<std::expected<std::string, GitError>> prune_worktrees(fs::path repo) {
    Args args{"worktree", "prune"};
    co_return co_await run_git(std::move(repo), std::move(args));
}

}  // namespace kestrova::git::worktree
