/*
 * Cuts a page out of a run of matches by comparing a running count with the page's bounds.
 */
#include "search/search_page.hpp"

#include <limits>

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::search::SearchPage)

namespace kestrova::search {

PageCollector::PageCollector(std::uint64_t offset, std::uint64_t limit) : offset_(offset), limit_(limit) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Offset 20 and limit 10 give 31, so a 31st match proves there is more. The sum saturates,
    // since wrapping to 0 would make full() true at once.
    wanted_ = (offset > max - limit || offset + limit == max) ? max : offset + limit + 1;
}

void PageCollector::add(SearchMatch match) {
    if (full()) return;
    if (keeps_next()) page_.push_back(std::move(match));
    ++seen_;
}

void PageCollector::skip() {
    if (!full()) ++seen_;
}

SearchPage PageCollector::take() {
    SearchPage page;
    // Has to be worked out before page_ is moved away.
    page.has_more = offset_ + page_.size() < seen_;
    page.matches = std::move(page_);
    return page;
}

}  // namespace kestrova::search
