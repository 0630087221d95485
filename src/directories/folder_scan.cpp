/*
 * Small helpers that classify folders, build path texts and order entries. File system errors are
 * not reported: a folder that cannot be examined counts as lacking what was asked for.
 */
#include "directories/folder_scan.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/unicode_text.hpp"

namespace kestrova::directories {

namespace fs = std::filesystem;

bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

bool has_subfolder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // Stops at the first real folder, so a large folder is read to its end only when it has none.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (is_real_folder(*it)) return true;
    }
    return false;
}

bool holds_git_entry(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ".git", ec);
}

std::string join_path_text(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // Avoids a doubled slash at the root: "/" and "etc" give "/etc".
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

void sort_by_folded_name(std::vector<DirectoryEntry>& entries) {
    // Each name is folded once here instead of at every comparison. The entries are moved out and
    // hold no usable values until the last loop moves them back in order.
    std::vector<std::pair<std::string, DirectoryEntry>> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) keyed.emplace_back(text::to_lower(entry.name), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
}

}  // namespace kestrova::directories
