/*
 * Reads and changes the openspec folder of a project: it lists changes and library specs, combines
 * the texts of one change, ticks boxes in its task list and moves it to the archive. Nothing is
 * cached, so each call looks at the disk afresh, and the path checks answer false on an error
 * instead of throwing. A name from the caller must pass the plain-name check before it becomes
 * part of a path. Listing and toggling recognise checkboxes with the same helper, so the counted
 * boxes and the toggled index refer to the same lines.
 */
#include "specs/changes.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "files/file_error.hpp"
#include "files/regular_file.hpp"
#include "platform/replace_file.hpp"
#include "platform/time.hpp"
#include "record/engine.hpp"
#include "util/os_error.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::specs {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The text of a regular file that reads as UTF-8 and is not empty.
std::optional<std::string> read_present_text(const fs::path& p) {
    if (!is_file(p)) return std::nullopt;
    auto text = files::read_regular_text(p);
    // An unreadable file and an empty one both count as absent, so an empty proposal.md gives no
    // section in the combined view.
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Where a checkbox line's box begins, after its run of spaces and tabs; the
// box is "- [ ]", "- [x]" or "- [X]".
std::optional<std::size_t> checkbox_at(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    // substr shortens at the line's end, so a line such as "- [" simply compares unequal.
    std::string_view box = line.substr(i, 5);
    if (box == "- [ ]" || box == "- [x]" || box == "- [X]") return i;
    return std::nullopt;
}

std::string entry_name(const fs::directory_entry& e) { return text::path_text(e.path().filename()); }

// One pass over a folder of changes.
void add_changes(const fs::path& folder, const std::string& status, bool skip_archive,
                 std::vector<ChangeSummary>& out) {
    std::error_code ec;
    // Both opening and stepping report through ec, so an unreadable folder ends the loop without
    // an exception and keeps the entries found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = entry_name(*it);
        // The archive folder lies among the active changes and would otherwise be examined as a
        // change itself; within the archive, the name has no special meaning.
        if (skip_archive && name == "archive") continue;
        const fs::path& dir = it->path();
        if (!is_folder(dir) || !scan_change_dir(dir)) continue;
        ChangeSummary s{name, status, 0, 0, {}};
        fs::path tasks = dir / "tasks.md";
        if (is_file(tasks))
            if (auto text = files::read_regular_text(tasks))
                std::tie(s.completed, s.total) = count_task_checkboxes(*text);
        // The task list's time stands for the change when there is one, so ticking a box moves the
        // change up in the listing; otherwise the folder's own time is used.
        s.modified_at = modified_time_text(is_file(tasks) ? tasks : dir);
        out.push_back(std::move(s));
    }
}

// The capability parts of a change: "## <folder>\n\n<spec text>", by folder name.
std::vector<std::string> collect_spec_parts(const fs::path& change) {
    fs::path specs = change / "specs";
    std::vector<std::pair<std::string, fs::path>> folders;
    std::error_code ec;
    if (!is_folder(specs)) return {};
    for (fs::directory_iterator it(specs, ec), end; !ec && it != end; it.increment(ec))
        if (is_folder(it->path())) folders.emplace_back(entry_name(*it), it->path());
    // Directory order is unspecified, so sorting keeps the combined text the same from one read to
    // the next.
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> parts;
    for (const auto& [name, dir] : folders)
        if (auto text = read_present_text(dir / "spec.md")) parts.push_back("## " + name + "\n\n" + *text);
    return parts;
}

constexpr std::string_view separator = "\n\n---\n\n";

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Toggles run one at a time, so that two of them never read the same file
// before either has written it.
std::mutex toggle_mutex;

}  // namespace

bool is_plain_folder_name(std::string_view name) {
    // Without separators the name is a single path component, so only the exact names "." and ".."
    // need refusing; "a..b" is accepted.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

bool scan_change_dir(const fs::path& dir) {
    // Being present is enough here: an empty document still makes the folder a change, although
    // reading it later gives no text.
    for (auto doc : {"proposal.md", "design.md", "tasks.md"})
        if (is_file(dir / doc)) return true;
    fs::path specs = dir / "specs";
    if (!is_folder(specs)) return false;
    std::error_code ec;
    for (fs::directory_iterator it(specs, ec), end; !ec && it != end; it.increment(ec))
        if (is_folder(it->path()) && is_file(it->path() / "spec.md")) return true;
    return false;
}

std::pair<std::uint32_t, std::uint32_t> count_task_checkboxes(std::string_view text) {
    std::uint32_t done = 0, total = 0;
    for (auto line : util::text_lines(text)) {
        auto at = checkbox_at(line);
        if (!at) continue;
        ++total;
        // The mark is the fourth byte of the box: in "  - [x] a" the box starts at 2 and the mark
        // is at 5. checkbox_at admits only a space, "x" or "X" there, so anything but a space is
        // done.
        if (line[*at + 3] != ' ') ++done;
    }
    return {done, total};
}

std::optional<fs::path> find_change_dir(const fs::path& root, std::string_view name) {
    if (!is_plain_folder_name(name)) return std::nullopt;
    fs::path changes = root / "openspec" / "changes";
    // The active folder wins when both exist. An archived change is found by its full folder name,
    // including the date that archiving puts in front.
    if (is_folder(changes / name)) return changes / name;
    if (is_folder(changes / "archive" / name)) return changes / "archive" / name;
    return std::nullopt;
}

std::string modified_time_text(const fs::path& path) {
    struct stat st {};
    // A time before 1970 also gives the empty text, because the cast to unsigned would turn it
    // into a huge value.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
    return platform::nanos_to_rfc3339(std::uint64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec));
}

std::vector<ChangeSummary> scan_changes_blocking(const fs::path& project) {
    fs::path changes = project / "openspec" / "changes";
    std::vector<ChangeSummary> out;
    if (!is_folder(changes)) return out;
    add_changes(changes, "active", true, out);
    add_changes(changes / "archive", "archived", false, out);
    // Plain text comparison puts "active" before "archived", as "c" sorts before "r". The times
    // are compared as text too, so an empty one, from unreadable metadata, goes last in its group.
    std::stable_sort(out.begin(), out.end(), [](const ChangeSummary& a, const ChangeSummary& b) {
        if (a.status != b.status) return a.status < b.status;
        return a.modified_at > b.modified_at;
    });
    return out;
}

std::vector<SpecLibraryItem> scan_library_blocking(const fs::path& project) {
    fs::path library = project / "openspec" / "specs";
    std::vector<SpecLibraryItem> out;
    if (!is_folder(library)) return out;
    std::error_code ec;
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path spec = it->path() / "spec.md";
        // Unlike a change, a library entry needs its spec.md; a folder without one is not listed.
        if (!is_folder(it->path()) || !is_file(spec)) continue;
        out.push_back({entry_name(*it), modified_time_text(spec)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const SpecLibraryItem& a, const SpecLibraryItem& b) { return a.modified_at > b.modified_at; });
    return out;
}

template <class Entry>
std::vector<Entry> filter_by_name(std::vector<Entry> entries, const std::optional<std::string>& q) {
    if (!q || q->empty()) return entries;
    const std::string needle = text::to_lower(*q);
    std::erase_if(entries, [&](const Entry& e) { return text::to_lower(e.name).find(needle) == std::string::npos; });
    return entries;
}
// The template's body is only in this source file, so each entry type used elsewhere needs an
// instantiation here or the program will not link.
template std::vector<ChangeSummary> filter_by_name(std::vector<ChangeSummary>, const std::optional<std::string>&);
template std::vector<SpecLibraryItem> filter_by_name(std::vector<SpecLibraryItem>, const std::optional<std::string>&);

SpecLibraryPage library_page(std::vector<SpecLibraryItem> items, std::optional<std::uint32_t> page,
                             std::optional<std::uint32_t> per_page) {
    SpecLibraryPage out;
    // The total counts the items before paging, so a caller can work out the number of pages even
    // when this page is empty.
    out.total = std::uint32_t(items.size());
    out.page = std::max<std::uint32_t>(page.value_or(1), 1);
    out.per_page = per_page ? std::max<std::uint32_t>(*per_page, 1) : 25;
    // Computed in 64 bits, since page and size are both free 32-bit values whose product could
    // wrap and point back into the list. With 60 items, page 3 and size 25 the offset is 50 and
    // the page holds items 50 to 59; page 4 starts at 75 and stays empty.
    const std::uint64_t offset = std::uint64_t(out.page - 1) * out.per_page;
    if (offset < items.size()) {
        auto first = items.begin() + std::ptrdiff_t(offset);
        // Adding to the 64-bit offset before taking the minimum keeps a short last page from
        // running past the end.
        auto last = items.begin() + std::ptrdiff_t(std::min<std::uint64_t>(offset + out.per_page, items.size()));
        out.items.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    return out;
}

std::expected<ChangeDetail, SpecError> read_change_blocking(const fs::path& project, std::string_view name) {
    auto dir = find_change_dir(project, name);
    if (!dir) return std::unexpected(SpecError{404, "Change not found"});
    ChangeDetail d;
    d.name = std::string(name);
    d.proposal = read_present_text(*dir / "proposal.md");
    d.design = read_present_text(*dir / "design.md");
    d.tasks = read_present_text(*dir / "tasks.md");
    auto parts = collect_spec_parts(*dir);
    // Without any spec text the field stays unset rather than becoming an empty string, so the
    // Specs heading is left out below.
    if (!parts.empty()) d.specs = join(parts);
    // The order of these pushes is the order in the combined view: proposal, specs, design, tasks.
    // The rule between sections is the same one that join puts between the capabilities inside
    // Specs.
    std::vector<std::string> sections;
    if (d.proposal) sections.push_back("# Proposal\n\n" + *d.proposal);
    if (d.specs) sections.push_back("# Specs\n\n" + *d.specs);
    if (d.design) sections.push_back("# Design\n\n" + *d.design);
    if (d.tasks) sections.push_back("# Tasks\n\n" + *d.tasks);
    d.markdown = join(sections);
    return d;
}

std::expected<void, SpecError> toggle_task_blocking(const fs::path& project, std::string_view name, std::uint64_t index,
                                                    bool checked) {
    auto dir = find_change_dir(project, name);
    if (!dir) return std::unexpected(SpecError{400, "Change not found"});
    fs::path tasks = *dir / "tasks.md";
    if (!is_file(tasks)) return std::unexpected(SpecError{400, "tasks.md not found"});
    // Taken before the read and held until the file is replaced; if it covered only the write, a
    // second toggle could start from the old text and undo the first.
    std::lock_guard lock(toggle_mutex);
    auto bytes = files::read_regular_file(tasks);
    if (!bytes) return std::unexpected(SpecError{400, files::io_error_text(bytes.error())});
    // The bytes are read raw and checked here, so bad encoding gets its own message, apart from
    // read errors.
    if (!utf8::is_valid(*bytes)) return std::unexpected(SpecError{400, "stream did not contain valid UTF-8"});
    std::string& text = *bytes;
    // Boxes are numbered from 0 over the whole file, nested ones included; other lines do not
    // advance the counter.
    std::uint64_t counter = 0;
    std::optional<std::size_t> box;
    for (auto line : util::text_lines(text)) {
        auto at = checkbox_at(line);
        if (!at) continue;
        if (counter++ == index) {
            // The line is a view into text, so the pointer difference is its offset. In "# T\n- [
            // ] a\n  - [x] b", index 1 is the line at offset 12 with its box 2 further on, so the
            // box is at 14 and the mark at 17. text must not be changed or reallocated before this
            // is computed.
            box = std::size_t(line.data() - text.data()) + *at;
            break;
        }
    }
    if (!box) return std::unexpected(SpecError{400, "Task index " + std::to_string(index) + " not found"});
    // One byte replaces one byte, so the rest of the file, line ends included, is written back as
    // it was read. Setting a box to the state it already has succeeds, and "X" becomes "x".
    text[*box + 3] = checked ? 'x' : ' ';
    // Replace the file the path leads to, so that a link stays a link, and keep its permissions.
    std::error_code ec;
    fs::path target = fs::canonical(tasks, ec);
    if (ec) return std::unexpected(SpecError{400, files::io_error_text(ec)});
    struct stat st {};
    platform::ReplaceFileOptions options;
    // Only the permission bits are passed on, with the file type masked off. If stat fails, the
    // default of the options applies.
    if (::stat(target.c_str(), &st) == 0) options.mode = st.st_mode & 07777;
    auto written = platform::replace_file(target, text, options);
    if (!written) return std::unexpected(SpecError{400, util::os_error_text(written.error().error)});
    return {};
}

std::expected<void, SpecError> archive_change_blocking(const fs::path& project, std::string_view name,
                                                       std::string_view utc_date) {
    // A bad name, an unknown one and one found only in the archive get the same answer, because
    // only the active folder is looked at.
    const SpecError not_found{400, "Change not found or already archived"};
    if (!is_plain_folder_name(name)) return std::unexpected(not_found);
    fs::path changes = project / "openspec" / "changes";
    fs::path source = changes / name;
    if (!is_folder(source)) return std::unexpected(not_found);
    std::error_code ec;
    // An archive folder that already exists is not an error, so the first archiving creates it and
    // later ones pass through.
    fs::create_directories(changes / "archive", ec);
    if (ec) return std::unexpected(SpecError{400, files::io_error_text(ec)});
    // The date is used as given, normally from utc_date_today. Archiving the same name twice with
    // one date leads to the same target, and the second rename then fails instead of replacing the
    // first.
    fs::path target = changes / "archive" / (std::string(utc_date) + "-" + std::string(name));
    // An existing archive entry of that name is never replaced, empty or not.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(SpecError{400, util::os_error_text(errno)});
    return {};
}

std::string utc_date_today() {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char buf[16];
    // The text takes 10 characters and the closing NUL, which fits the 16 bytes.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

}  // namespace kestrova::specs

KESTROVA_RECORD_WRITER(std::vector<kestrova::specs::ChangeSummary>)
KESTROVA_RECORD_WRITER(kestrova::specs::SpecLibraryPage)
KESTROVA_RECORD_WRITER(kestrova::specs::ChangeDetail)
