#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "search/rg_command.hpp"
#include "search/rg_program.hpp"
#include "search/search_dir.hpp"
#include "search/search_page.hpp"

namespace kestrova::search {

inline constexpr std::uint64_t default_page_limit = 200;
inline constexpr std::uint64_t max_page_limit = 1000;

struct PagedSearchRequest {
    SearchOptions options;
    std::optional<std::string> path;  // folder to search, relative to the project
    std::uint64_t offset = 0;
    std::uint64_t limit = default_page_limit;  // at most 1000 take effect
};

// One page of matches in rg's output order. rg runs in the search folder and
// is ended as soon as one match past the page has been read, so a common word
// costs no more than the page. Blocking: run it on the blocking pool.
std::expected<SearchPage, SearchError> run_rg_search(const RgProgram& rg, const std::filesystem::path& project_dir,
                                                     const PagedSearchRequest& request);

}  // namespace kestrova::search
