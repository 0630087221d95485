/*
 * Builds one page of the commit graph from git log. A request with a hash gives a page around that
 * commit, one with a cursor continues after an earlier page, and any other starts at the top. All
 * three fetch through page_commits and end in finish_page, which cuts the list, lays out the lanes
 * and makes the next cursor. Positions found in one log run serve as --skip in another, so the
 * filters and the order of both commands must agree.
 */
#include "git/graph_page.hpp"

#include <algorithm>

#include "git/history_text.hpp"
#include "git/text.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

std::string count_arg(std::uint64_t count) { return "-" + std::to_string(count); }

Args page_command(const GraphPageRequest& request, std::optional<std::uint64_t> skip) {
    Args args{"log", std::string(graph_format), "--topo-order", "--parents"};
    append_filter_args(request.filters, args);
    // Asks for one commit more than the page shows, so finish_page can tell whether another page
    // follows. The limit is widened first so that adding 1 cannot wrap.
    args.push_back(count_arg(std::uint64_t(request.limit) + 1));
    if (skip) args.push_back("--skip=" + std::to_string(*skip));
    append_path_args(request.filters.path, args);
    return args;
}

// Must list the same commits in the same order as page_command, because a line's index here
// becomes the skip count there.
Args position_command(const HistoryFilters& filters) {
    Args args{"log", "--oneline", "--topo-order"};
    append_filter_args(filters, args);
    append_path_args(filters.path, args);
    return args;
}

Task<std::optional<std::string>> verify_commit(const fs::path& dir, std::string revision) {
    // The ^{commit} suffix makes git follow an annotated tag to its commit and fail for anything
    // that does not lead to one.
    Args args{"rev-parse", "--verify", std::move(revision) + "^{commit}"};
    auto result = co_await run_git(dir, std::move(args));
    if (!result) co_return std::nullopt;
    co_return std::string(trim(*result));
}

// The commits that name a hash-like search text, when no message matched.
std::vector<ParsedCommit> search_fallback(const fs::path& dir, std::string_view search) {
    const auto text = trim(search);
    // Git takes no abbreviated hash shorter than four digits, so shorter or non-hex text is not
    // worth a run.
    if (text.size() < 4 || !is_hex_text(text)) return {};
    auto full = run_git_sync(dir, {"rev-parse", "--verify", std::string(text) + "^{commit}"});
    if (!full || trim(*full).empty()) return {};
    return parse_graph_commits(run_git_sync(dir, {"log", std::string(graph_format), "-1", std::string(trim(*full))}));
}

Task<std::vector<ParsedCommit>> page_commits(const fs::path& dir, Args args, std::optional<std::string> search) {
    auto output = co_await run_git(dir, std::move(args));
    std::vector<ParsedCommit> commits;
    if (output) commits = parse_graph_commits(std::string_view(*output));
    // A failed log run counts as empty too, so a search then also tries the text as a hash. The
    // lookup blocks, hence run_blocking; its reference captures hold because this coroutine waits
    // for it.
    if (commits.empty() && search)
        commits = co_await util::run_blocking([&]() noexcept { return search_fallback(dir, *search); });
    co_return commits;
}

// --oneline starts each line with a shortened hash, so only the first seven characters of the full
// one are compared.
bool starts_with_prefix_of(std::string_view line, std::string_view hash) {
    return line.starts_with(hash.substr(0, std::min<std::size_t>(7, hash.size())));
}

// Segments count as well, since a line passing through can lie to the right of every commit.
std::uint32_t max_lane_of(const std::vector<RowLayout>& rows) {
    std::uint32_t top = 0;
    for (const auto& row : rows) {
        top = std::max(top, row.lane);
        for (const auto& segment : row.segments) top = std::max({top, segment.from_lane, segment.to_lane});
    }
    return top;
}

GraphPage finish_page(std::vector<ParsedCommit> commits, std::uint32_t limit, LaneTable initial) {
    GraphPage page;
    page.has_more = commits.size() > limit;
    // Cut before the layout, so the extra commit opens no lane and the table left over is the one
    // after the last shown row. With a limit of 50 and 51 commits fetched, 50 stay and the cursor
    // names the 50th.
    if (page.has_more) commits.resize(limit);
    auto layout = assign_lanes(commits, std::move(initial));
    page.max_lane = max_lane_of(layout.rows);
    // The empty test matters for a limit of 0, where the cut leaves no last commit to name.
    if (page.has_more && !commits.empty()) page.next = GraphCursor{commits.back().hash, std::move(layout.lanes)};
    page.rows = std::move(layout.rows);
    page.commits = std::move(commits);
    return page;
}

Task<std::expected<GraphPage, GraphPageFailure>> cursor_page(const fs::path& dir, const GraphPageRequest& request) {
    const GraphCursor& cursor = *request.cursor;
    auto verified = co_await verify_commit(dir, cursor.head);
    if (!verified) co_return std::unexpected(GraphPageFailure{GraphPageFailure::Kind::cursor_expired});
    std::uint64_t skip = 0;
    auto positions = co_await run_git(dir, position_command(request.filters));
    if (positions) {
        const auto lines = split_lines(*positions);
        const auto found = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) {
            return starts_with_prefix_of(line, cursor.head);
        });
        // The cursor names the last commit already shown, so the page starts one past it: found at
        // index 49, the skip is 50.
        if (found != lines.end()) skip = std::uint64_t(found - lines.begin()) + 1;
    }
    std::optional<std::uint64_t> skip_arg;
    if (skip > 0) skip_arg = skip;
    auto commits = co_await page_commits(dir, page_command(request, skip_arg), request.filters.search);
    // Starting from the lanes left open by the previous page keeps its lines in the same columns.
    co_return finish_page(std::move(commits), request.limit, cursor.lanes);
}

Task<std::expected<GraphPage, GraphPageFailure>> jump_page(const fs::path& dir, const GraphPageRequest& request) {
    auto full = co_await verify_commit(dir, *request.hash);
    if (!full) co_return std::unexpected(GraphPageFailure{GraphPageFailure::Kind::commit_not_found});
    auto positions = co_await run_git(dir, position_command(request.filters));
    // The lines are views into `positions`, which must outlive them. A failed run leaves nothing
    // to find and ends as not_in_filtered_log.
    const auto lines = split_lines(positions ? std::string_view(*positions) : std::string_view{});
    const auto found = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) {
        return starts_with_prefix_of(line, *full) || line.find(*full) != std::string_view::npos;
    });
    if (found == lines.end()) co_return std::unexpected(GraphPageFailure{GraphPageFailure::Kind::not_in_filtered_log});
    const std::uint64_t index = std::uint64_t(found - lines.begin());
    const std::uint64_t half = request.limit / 2;
    // Puts the commit near the middle: index 120 with limit 50 gives 120 - 25 = 95. Index 10 gives
    // 0, as the unsigned subtraction would wrap.
    const std::uint64_t skip = index < half ? 0 : index - half;
    auto commits = co_await page_commits(dir, page_command(request, skip), request.filters.search);
    LaneTable initial;
    // The page starts below `skip` commits whose lines may still be open. Those commits are
    // fetched with the same filters and laid out only for their final lane table; if that run
    // fails, the page starts with no open lanes.
    if (skip > 0) {
        Args above{"log", std::string(graph_format), "--topo-order", "--parents"};
        append_filter_args(request.filters, above);
        above.push_back(count_arg(skip));
        append_path_args(request.filters.path, above);
        auto output = co_await run_git(dir, std::move(above));
        if (output) initial = assign_lanes(parse_graph_commits(std::string_view(*output))).lanes;
    }
    co_return finish_page(std::move(commits), request.limit, std::move(initial));
}

}  // namespace

// Revision and options go in here, so this has to run before append_path_args.
void append_filter_args(const HistoryFilters& filters, Args& args) {
    args.push_back(filters.branch ? *filters.branch : "--all");
    if (filters.author) args.push_back("--author=" + *filters.author);
    if (filters.after) args.push_back("--after=" + *filters.after);
    if (filters.before) args.push_back("--before=" + *filters.before);
    if (filters.first_parent) args.push_back("--first-parent");
    if (filters.no_merges) args.push_back("--no-merges");
    if (filters.search) {
        args.push_back("--grep=" + *filters.search);
        if (!filters.case_sensitive) args.push_back("-i");
        if (filters.regex) args.push_back("--extended-regexp");
    }
}

// The "--" keeps git from reading the path as a revision or option. Everything after it is taken
// as a path, so nothing may be added afterwards.
void append_path_args(const std::optional<std::string>& path, Args& args) {
    if (!path) return;
    args.push_back("--");
    args.push_back(*path);
}

// A hash wins over a cursor when both are set. The directory and request are taken by value so
// they live in this coroutine's frame while the helpers use them by reference.
Task<std::expected<GraphPage, GraphPageFailure>> log_graph_page(fs::path dir, GraphPageRequest request) {
    if (request.hash) co_return co_await jump_page(dir, request);
    if (request.cursor) co_return co_await cursor_page(dir, request);
    auto commits = co_await page_commits(dir, page_command(request, std::nullopt), request.filters.search);
    co_return finish_page(std::move(commits), request.limit, {});
}

}  // namespace kestrova::git
