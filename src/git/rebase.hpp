#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/operations.hpp"
#include "record/schema.hpp"
#include "util/awaitable.hpp"

// Rebases of the checked-out branch: plain, interactive with the caller's
// todo list, continuing or skipping a stopped one, and the commits a todo
// list starts from. The caller holds the write lock.
namespace kestrova::git {

struct RebasePlan {
    std::string upstream;             // git's last argument
    std::optional<std::string> onto;  // after "--onto", also when empty
    bool autosquash = false;
};

// One todo line: git's todo word ("pick", "squash", ...) and the commit.
struct TodoEntry {
    std::string action;
    std::string hash;
};

inline constexpr std::size_t max_todo_entries = 500;

// With autosquash git's own todo list and messages are taken unchanged.
Task<OperationOutcome> rebase(std::filesystem::path dir, RebasePlan plan, std::chrono::milliseconds limit);

// Refuses option-like refs, more than 500 entries and hashes that are not 1
// to 64 hexadecimal digits, then replays exactly `entries`, in their order.
Task<OperationOutcome> interactive_rebase(std::filesystem::path dir, RebasePlan plan, std::vector<TodoEntry> entries,
                                          std::chrono::milliseconds limit);

// The first refusal of an interactive plan, checked before any file is written.
std::optional<OperationError> refuse_interactive_plan(const RebasePlan& plan, const std::vector<TodoEntry>& entries);

// One line per entry, "<action> <hash>\n".
std::string todo_text(const std::vector<TodoEntry>& entries);

// The sequence editor: a POSIX shell script that copies `todo` over the file
// git hands it.
std::string sequence_editor_script(const std::filesystem::path& todo);

// `text` as one word for sh.
std::string sh_quoted(std::string_view text);

// "rebase --continue", or "--skip" with `skip`.
Task<OperationOutcome> continue_rebase(std::filesystem::path dir, bool skip);

struct RebaseEntry {
    std::string hash;
    std::string subject;
    std::string author_name;
    std::string author_date;

    bool operator==(const RebaseEntry&) const = default;
};

// The commits of upstream..HEAD, oldest first, at most 500.
Task<std::expected<std::vector<RebaseEntry>, OperationError>> rebase_entries(std::filesystem::path dir,
                                                                             std::string upstream);

// `git log --format=%H%x00%s%x00%an%x00%aI` output: the first 500 non-empty
// lines, those with fewer than four fields skipped.
std::vector<RebaseEntry> parse_rebase_entries(std::string_view output);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::RebaseEntry> {
    using E = git::RebaseEntry;
    static constexpr std::string_view type_name = "RebaseEntry";
    static constexpr auto fields = record::fields(field("hash", &E::hash), field("subject", &E::subject),
                                                  field("authorName", &E::author_name),
                                                  field("authorDate", &E::author_date));
};

}  // namespace kestrova::record
