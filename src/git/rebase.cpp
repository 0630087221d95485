#include "git/rebase.hpp"

#include <fstream>
#include <memory>

#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/temp_folder.hpp"
#include "record/engine.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::git::RebaseEntry>)

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

bool option_like(std::string_view value) { return value.starts_with('-'); }

// The first message differs by caller, which names the ref in its own terms. An empty onto passes
// and is left for git to judge.
std::optional<OperationError> refuse_refs(const RebasePlan& plan, std::string_view upstream_text) {
    if (option_like(plan.upstream)) return OperationError{400, std::string(upstream_text)};
    if (plan.onto && option_like(*plan.onto)) return OperationError{400, "Invalid onto ref"};
    return std::nullopt;
}

bool is_commit_hash(std::string_view hash) {
    if (hash.empty() || hash.size() > 64) return false;
    for (char c : hash) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The upstream is positional and goes last, so options have to be added before this call.
void add_onto_and_upstream(Args& args, const RebasePlan& plan) {
    if (plan.onto) {
        args.emplace_back("--onto");
        args.push_back(*plan.onto);
    }
    args.push_back(plan.upstream);
}

// A run that may stop: success, stopped with a rebase in progress, git's
// error, or `timed_out` past the limit.
Task<OperationOutcome> run_rebase(fs::path dir, Args args, RunOptions options, std::string timed_out) {
    // Set here so that every rebase command carries it, whatever options the caller built.
    options.changes_repository = true;
    auto ran = co_await run_git(dir, std::move(args), std::move(options));
    if (ran) co_return OperationResult{};
    // Tested before the check for a rebase in progress, so a run past its limit is a 504 even if
    // it left a rebase folder behind.
    if (ran.error().kind == GitError::Kind::timeout)
        co_return std::unexpected(OperationError{504, std::move(timed_out)});
    OperationError error{400, ran.error().display()};
    // A conflict also makes git exit with an error; is_rebasing is the probe that tells a stop
    // from a plain failure.
    co_return co_await stopped_or_failed(dir, is_rebasing, std::move(error));
}

std::expected<void, std::string> write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    // Closing flushes the buffer, so a late write error, such as a full disk, still shows in the
    // stream state. The destructor would drop it.
    if (out) out.close();
    if (!out) return std::unexpected(util::os_error_text(errno));
    return {};
}

// The private folder holding the todo list and its editor script.
struct TodoFiles {
    std::unique_ptr<platform::TempFolder> folder;
    fs::path editor;
};

std::expected<TodoFiles, std::string> write_todo_files(const std::string& todo) {
    auto folder = std::make_unique<platform::TempFolder>("kestrova-rebase-");
    if (folder->path().empty()) return std::unexpected(util::os_error_text(errno));
    const fs::path todo_path = folder->path() / "todo";
    const fs::path editor = folder->path() / "editor.sh";
    auto written = write_file(todo_path, todo);
    // The script is written only after the list it copies. On failure the return destroys the
    // local folder owner.
    if (written) written = write_file(editor, sequence_editor_script(todo_path));
    if (!written) return std::unexpected(std::move(written.error()));
    return TodoFiles{std::move(folder), editor};
}

}  // namespace

Task<OperationOutcome> rebase(fs::path dir, RebasePlan plan, std::chrono::milliseconds limit) {
    if (auto refused = refuse_refs(plan, "Invalid branch ref")) co_return std::unexpected(std::move(*refused));
    Args args{"rebase"};
    RunOptions options;
    options.timeout = limit;
    if (plan.autosquash) {
        args.emplace_back("--autosquash");
        args.emplace_back("--interactive");
        // "true" is the command that exits with success and edits nothing, so git goes on with the
        // list and messages it prepared. Without it, --interactive would open an editor.
        options.env["GIT_SEQUENCE_EDITOR"] = "true";
        options.env["GIT_EDITOR"] = "true";
    }
    add_onto_and_upstream(args, plan);
    std::string timed_out = "Rebase timed out";
    co_return co_await run_rebase(dir, std::move(args), std::move(options), std::move(timed_out));
}

std::optional<OperationError> refuse_interactive_plan(const RebasePlan& plan, const std::vector<TodoEntry>& entries) {
    if (auto refused = refuse_refs(plan, "Invalid upstream ref")) return refused;
    // Exactly 500 entries pass and 501 are refused, before the loop looks at a single hash.
    if (entries.size() > max_todo_entries) return OperationError{400, "Too many entries (max 500)"};
    for (const TodoEntry& entry : entries) {
        if (!is_commit_hash(entry.hash)) return OperationError{400, "Invalid commit hash"};
    }
    return std::nullopt;
}

// An entry "pick" with hash "1a2b" becomes "pick 1a2b\n". An empty list gives a lone line end, so
// the file is never zero bytes long.
std::string todo_text(const std::vector<TodoEntry>& entries) {
    std::string text;
    for (const TodoEntry& entry : entries) text += entry.action + " " + entry.hash + "\n";
    if (entries.empty()) text = "\n";
    return text;
}

// Inside single quotes sh treats everything but the quote itself literally. A quote therefore
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', still one word.
std::string sh_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string sequence_editor_script(const fs::path& todo) {
    return "#!/bin/sh\nexec cp -- " + sh_quoted(todo.string()) + " \"$1\"\n";
}

Task<OperationOutcome> interactive_rebase(fs::path dir, RebasePlan plan, std::vector<TodoEntry> entries,
                                          std::chrono::milliseconds limit) {
    if (auto refused = refuse_interactive_plan(plan, entries)) co_return std::unexpected(std::move(*refused));
    // The lambda below borrows this string, which stays alive in the coroutine frame while the
    // pool writes the files.
    const std::string todo = todo_text(entries);
    auto files = co_await util::run_blocking([&]() noexcept { return write_todo_files(todo); });
    if (!files) co_return std::unexpected(OperationError{500, std::move(files.error())});

    Args args{"rebase", "--interactive"};
    if (plan.autosquash) args.emplace_back("--autosquash");
    add_onto_and_upstream(args, plan);
    RunOptions options;
    options.timeout = limit;
    // Git runs its sequence editor through sh with the todo path appended.
    options.env["GIT_SEQUENCE_EDITOR"] = "sh " + sh_quoted(files->editor.string());
    options.env["GIT_EDITOR"] = "true";
    // The seconds are cut to whole ones: 120000 ms reads "(120s)" and 1500 ms reads "(1s)".
    std::string timed_out = "Interactive rebase timed out (" +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s)";
    auto outcome = co_await run_rebase(dir, std::move(args), std::move(options), std::move(timed_out));
    // Only now may the folder go, as git runs the script during the call above. A rebase that
    // stopped works from git's own copy of the list. Deleting files can block, hence the pool.
    co_await util::run_blocking([&]() noexcept { files->folder.reset(); });
    co_return outcome;
}

// Takes no ref from the caller, so there is nothing to refuse, and leaves the time limit at the
// runner's default.
Task<OperationOutcome> continue_rebase(fs::path dir, bool skip) {
    // The runner's environment already keeps git from opening an editor for
    // the commit messages that continuing writes.
    Args args{"rebase", skip ? "--skip" : "--continue"};
    RunOptions options;
    std::string timed_out = "Rebase timed out";
    co_return co_await run_rebase(dir, std::move(args), std::move(options), std::move(timed_out));
}

Task<std::expected<std::vector<RebaseEntry>, OperationError>> rebase_entries(fs::path dir, std::string upstream) {
    if (option_like(upstream)) co_return std::unexpected(OperationError{400, "Invalid upstream ref"});
    // %x00 puts a NUL between the fields, which none of them can contain, and %s is a single line,
    // so each commit stays on one line. With --reverse the parser's cap keeps the oldest commits.
    const Args args{"log", "--reverse", "--format=%H%x00%s%x00%an%x00%aI", upstream + "..HEAD"};
    auto out = co_await run_git(dir, args);
    if (out) co_return parse_rebase_entries(*out);
    std::string text = out.error().display();
    // Both phrases are git's way of saying that the ref does not resolve; the caller then gets the
    // ref back in place of git's longer text.
    if (text.find("unknown revision") != std::string::npos || text.find("bad revision") != std::string::npos)
        co_return std::unexpected(OperationError{400, "Invalid upstream ref: " + upstream});
    co_return std::unexpected(OperationError{400, std::move(text)});
}

std::vector<RebaseEntry> parse_rebase_entries(std::string_view output) {
    std::vector<RebaseEntry> entries;
    std::size_t considered = 0;
    for (std::string_view line : split_lines(trim(output))) {
        if (line.empty()) continue;
        // Compares before counting up, so 500 lines are handled and the 501st ends the loop. Lines
        // skipped below for missing fields count too; empty ones do not.
        if (considered++ == max_todo_entries) break;
        auto fields = split_fields(line, '\0', 4);
        if (fields.size() < 4) continue;
        // The order has to match both the log format and the members of RebaseEntry: hash,
        // subject, author name, date.
        entries.push_back(
            {std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
    }
    return entries;
}

}  // namespace kestrova::git
