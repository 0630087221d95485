/*
 * Gathers the two sides of a file's diff, or its text in HEAD, and marks a diff with a status
 * letter and a binary flag. Requests that read the repository check the form of the path first and
 * then open the repository; if either fails, the answer is a refusal with a code and a message. A
 * side without text is an empty optional, and a diff marked binary carries no text at all.
 */
#include "git/diff_content.hpp"

#include "git/diff_working_file.hpp"
#include "git/libgit2.hpp"
#include "git/read_only.hpp"
#include "platform/paths.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::DiffContent)
KESTROVA_RECORD_WRITER(kestrova::git::HeadContent)

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view outside_root = "Path is outside project root";

// Peels HEAD to its tree and looks the path up there, which tells a file that is present but gave
// no text from one that is absent. A HEAD without a commit yet fails at the first step and counts
// as absent. The reference, the tree and the entry belong to this function, so it has to free
// them.
bool head_has_path(const Repository& repo, const std::string& path) {
    const Libgit2& lib = *libgit2();  // it opened the repository
    git_reference* head = nullptr;
    if (lib.repository_head(&head, repo.get()) != 0) return false;
    git_object* tree = nullptr;
    const bool peeled = lib.reference_peel(&tree, head, GIT_OBJECT_TREE) == 0;
    lib.reference_free(head);
    if (!peeled) return false;
    git_tree_entry* entry = nullptr;
    const bool found = lib.tree_entry_bypath(&entry, reinterpret_cast<git_tree*>(tree), path.c_str()) == 0;
    lib.tree_entry_free(entry);
    lib.object_free(tree);
    return found;
}

// A library that cannot be loaded is the server's fault, answered with the
// package to install: the folder may well hold a repository.
std::expected<Repository, ContentRefusal> open_repository(const fs::path& repo_dir) {
    // Loading is checked apart from opening because Repository::open failing is answered with 400
    // and blamed on the folder.
    if (auto loaded = load_libgit2(); !loaded) return std::unexpected(ContentRefusal{500, loaded.error().display()});
    auto repo = Repository::open(repo_dir);
    if (!repo) return std::unexpected(ContentRefusal{400, "not a git repository"});
    return std::move(*repo);
}

// The status letter of two sides that hold no text: where the path is present.
std::string presence_letter(bool old_present, bool new_present) {
    if (old_present && new_present) return "M";
    return old_present ? "D" : "A";
}

}  // namespace

std::expected<DiffContent, ContentRefusal> diff_content(const fs::path& repo_dir, const std::string& path,
                                                        bool staged) {
    if (auto refused = validate_relative_path(path)) return std::unexpected(ContentRefusal{400, std::string(*refused)});
    auto repo = open_repository(repo_dir);
    if (!repo) return std::unexpected(std::move(repo.error()));

    bool working_file_usable = false;
    if (!staged) {
        auto refusal = resolve_path_in_project(repo_dir, path);
        // Only a path outside the root ends the request. Any other refusal just leaves the working
        // file unread, and the index side is still looked at.
        if (refusal && refusal->message == outside_root) {
            return std::unexpected(ContentRefusal{403, std::string(outside_root)});
        }
        working_file_usable = !refusal;
    }
    const fs::path working_file = repo_dir / path;

    DiffContent out{path, {}, {}, "M", false};
    // A staged diff runs from HEAD to the index, an unstaged one from the index to the working
    // file.
    if (staged) {
        out.old_content = read_head_file(*repo, path);
        out.new_content = read_index_file(*repo, path);
    } else {
        out.old_content = read_index_file(*repo, path);
        if (working_file_usable) out.new_content = read_text_file(working_file);
    }

    const bool binary_side = (out.new_content && looks_binary(*out.new_content)) ||
                             (out.old_content && looks_binary(*out.old_content));
    if (binary_side) {
        out.old_content.reset();
        out.new_content.reset();
        out.binary = true;
        return out;
    }
    // One text is enough to go on, and a missing text counts as a missing side: only new text
    // gives "A", only old text gives "D".
    if (out.old_content || out.new_content) {
        out.status = presence_letter(out.old_content.has_value(), out.new_content.has_value());
        return out;
    }

    // Neither side gave text, so presence is looked up separately. Staged, with the path in the
    // index but not in HEAD, gives "A"; unstaged, in the index but with no working file, gives
    // "D". A path found this way is reported as binary, since there is no text to show.
    const bool in_index = index_has_path(*repo, path);
    const bool old_present = staged ? head_has_path(*repo, path) : in_index;
    const bool new_present = staged ? in_index : working_file_usable && platform::path_exists(working_file);
    if (!old_present && !new_present) return std::unexpected(ContentRefusal{400, "File not found: " + path});
    out.status = presence_letter(old_present, new_present);
    out.binary = true;
    return out;
}

std::expected<HeadContent, ContentRefusal> head_content(const fs::path& repo_dir, const std::string& path) {
    if (auto refused = validate_relative_path(path)) return std::unexpected(ContentRefusal{400, std::string(*refused)});
    auto repo = open_repository(repo_dir);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto text = read_head_file(*repo, path);
    // The flag follows the text: it is false whenever read_head_file gives none.
    const bool exists = text.has_value();
    return HeadContent{path, std::move(text), exists};
}

DiffContent compare_content(std::string path, std::optional<std::string> old_text,
                            std::optional<std::string> new_text) {
    DiffContent out{std::move(path), std::move(old_text), std::move(new_text), "M", false};
    // The letter is derived from which texts are present, so it has to be settled before the
    // binary case below drops them.
    if (!out.old_content && out.new_content) out.status = "A";
    if (out.old_content && !out.new_content) out.status = "D";
    // One zero byte on either side makes the whole comparison binary; an absent side does not
    // count.
    const auto has_zero = [](const std::optional<std::string>& text) {
        return text && text->find('\0') != std::string::npos;
    };
    if (has_zero(out.old_content) || has_zero(out.new_content)) {
        out.binary = true;
        out.old_content.reset();
        out.new_content.reset();
    }
    return out;
}

// A path outside the root is an error, any other refusal gives an empty optional, like a side that
// is absent, and otherwise the result is what read_text_file returns.
std::expected<std::optional<std::string>, PathRefusal> read_compared_working_file(const fs::path& repo_dir,
                                                                                  std::string_view path) {
    auto refusal = resolve_path_in_project(repo_dir, path);
    if (refusal && refusal->message == outside_root) return std::unexpected(*refusal);
    if (refusal) return std::optional<std::string>{};
    return read_text_file(repo_dir / path);
}

}  // namespace kestrova::git
