#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "search/rg_command.hpp"
#include "search/rg_program.hpp"
#include "util/awaitable.hpp"

namespace kestrova::search {

// One event of a streamed search: "match" ({path, line, text}), then one
// "done" ({matchCount, capped}) or one "error" ({message}).
struct SearchEvent {
    std::string name;
    std::string data;  // JSON text
};

// Sends one event; false when the client has gone away.
using EmitSearchEvent = std::function<Task<bool>(const SearchEvent&)>;

// Runs rg over the (already resolved) search folder and emits each match as
// soon as it is read, at most 100. rg's standard error is discarded at the
// source. However the stream ends (done, the client leaving, cancellation),
// rg is ended and reaped.
Task<void> stream_search(const RgProgram& rg, std::filesystem::path search_dir, SearchOptions options,
                         std::optional<std::string> request_path, EmitSearchEvent emit);

}  // namespace kestrova::search
