/*
 * Runs one rg process for a page of matches and turns its outcome into a page or an error with an
 * HTTP status. Input checks come first, then the process starts with both outputs piped, and its
 * records flow through read_paged_output into the collector. How the reading ended decides whether
 * rg is stopped or its exit code is judged.
 */
#include "search/paged_search.hpp"

#include <algorithm>
#include <chrono>

#include "platform/process.hpp"
#include "search/rg_output.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::search {

std::expected<SearchPage, SearchError> run_rg_search(const RgProgram& rg, const std::filesystem::path& project_dir,
                                                     const PagedSearchRequest& request) {
    // Answered before the folder and rg are checked, so an empty query gives an empty page even
    // with a bad path.
    if (request.options.q.empty()) return SearchPage{};
    auto dir = resolve_search_dir(project_dir, request.path);
    if (!dir) return std::unexpected(dir.error());
    if (!rg.available()) return std::unexpected(SearchError{500, std::string(rg_missing_message)});

    platform::ProcessSpec spec;
    spec.program = rg.program();
    spec.args = rg_arguments(request.options);
    spec.cwd = *dir;
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) return std::unexpected(SearchError{500, "Failed to run rg: " + process.error().message()});

    std::string dir_text = text::path_text(*dir);
    std::string request_path = request.path.value_or("");  // the context holds views of both
    // The limit is capped, the offset is not: a limit of 5000 acts as 1000.
    PageCollector collector(request.offset, std::min(request.limit, max_page_limit));
    JsonLineContext context{.search_dir_text = dir_text,
                            .request_path = request_path,
                            .line_end = LineEnd::strip_line_break,
                            .accept_bytes = true};
    auto output = read_paged_output(process->stdout_pipe().get(), process->stderr_pipe().get(), collector, context);
    if (output.page_full) {
        // Enough read: the rest of rg's work is not needed.
        process->terminate_group(std::chrono::milliseconds(200));
        return collector.take();
    }
    std::optional<platform::ExitStatus> status;
    while (!status) status = process->wait_for(std::chrono::hours(1));
    // rg exits with 0 for matches and 1 for none, so both give a page. A higher code, or no code,
    // discards what was collected and reports rg's error text.
    auto code = status->code();
    if (!code || *code > 1) {
        auto message = utf8::to_lossy(output.error_output);
        return std::unexpected(SearchError{500, "rg error: " + std::string(text::trim_white_space(message))});
    }
    return collector.take();
}

}  // namespace kestrova::search
