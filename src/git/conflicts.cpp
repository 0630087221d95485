/*
 * Lists the files that git reports as unmerged, reading their names from a filtered diff.
 */
#include "git/conflicts.hpp"

#include "git/runner.hpp"
#include "git/text.hpp"

namespace kestrova::git {

Task<std::vector<std::string>> conflicted_files(std::filesystem::path repo_dir) {
    Args args{"diff", "--name-only", "--diff-filter=U"};
    auto output = co_await run_git(std::move(repo_dir), std::move(args));
    std::vector<std::string> files;
    if (!output) co_return files;
    for (std::string_view line : split_lines(*output)) {
        const std::string_view name = trim(line);
        // Git puts names with unusual characters in quotes and escapes, which have to be undone to
        // get the real path.
        if (!name.empty()) files.push_back(unquote_path(name));
    }
    co_return files;
}

}  // namespace kestrova::git
