#pragma once

#include <cstdint>
#include <vector>

#include "search/search_match.hpp"

namespace kestrova::search {

struct SearchPage {
    std::vector<SearchMatch> matches;
    bool has_more = false;
};

// Collects one page out of matches read in order: the first `offset` are
// counted and dropped, at most `limit` are kept, and reading can stop once one
// match past the page has been seen.
class PageCollector {
public:
    PageCollector(std::uint64_t offset, std::uint64_t limit);

    void add(SearchMatch match);
    // Counts a match that would not be kept: one before or after the page.
    void skip();
    // Whether the next match is kept, so that it has to be read whole.
    bool keeps_next() const { return seen_ >= offset_ && page_.size() < limit_; }
    bool full() const { return seen_ >= wanted_; }
    SearchPage take();

private:
    std::uint64_t offset_;
    std::uint64_t limit_;
    std::uint64_t wanted_;
    std::uint64_t seen_ = 0;
    std::vector<SearchMatch> page_;
};

}  // namespace kestrova::search

namespace kestrova::record {

template <>
struct Schema<search::SearchPage> {
    using P = search::SearchPage;
    static constexpr std::string_view type_name = "SearchPage";
    static constexpr auto fields = record::fields(field("matches", &P::matches), field("hasMore", &P::has_more));
};

}  // namespace kestrova::record
