#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::search {

// What the user asked to search for; the same for the paged and the streamed form.
struct SearchOptions {
    std::string q;
    bool regex = false;
    bool case_sensitive = false;
    bool whole_word = false;
    std::optional<std::string> file_mask;
};

// The message answered when rg cannot be run at all.
extern const std::string_view rg_missing_message;

// The arguments after "rg": JSON output, the fixed size limit and exclusions,
// the flags, the file mask's globs, then "--" and the pattern, so a pattern
// that begins with '-' stays a pattern.
std::vector<std::string> rg_arguments(const SearchOptions& options);

// The globs of a file mask: "*.ts, *.tsx" and "*.{ts,tsx}" both give *.ts and
// *.tsx. Only the first brace group is expanded; a blank mask gives none.
std::vector<std::string> file_mask_to_globs(std::string_view mask);

}  // namespace kestrova::search
