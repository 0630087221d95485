/*
 * Finds and reads the Markdown files of a claw's history folder, turning them into listing entries
 * or a single found file. Both searches go through one directory walk, which reads the front
 * matter of each file and hands it, with the whole text, to a visitor that keeps the file, passes
 * over it or stops the walk. Timestamps are parsed only to test them against the requested range;
 * the text as written is what gets stored and sorted. Splitting a text into payload and answer is
 * a separate step, with success supplied by the caller.
 */
#include "claws/history_reader.hpp"

#include <algorithm>
#include <system_error>

#include "files/regular_file.hpp"
#include "record/engine.hpp"
#include "util/logger.hpp"
#include "util/unicode_text.hpp"

KESTROVA_RECORD_WRITER(kestrova::claws::HistoryEntry)

namespace kestrova::claws {

namespace fs = std::filesystem;

namespace {

fs::path relative_folder(std::string_view slug) { return fs::path(".claw") / "history" / fs::path(std::string(slug)); }

// Backslashes become "/", so a path printed in the Windows style gives the same `filePath` form as
// elsewhere.
std::string relative_file_text(std::string_view slug, const fs::path& file_name) {
    std::string out = text::path_text(relative_folder(slug) / file_name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The comparison is exact, so "a.MD" is passed over, and so is a file named just ".md", whose
// extension is empty.
bool is_history_file(const fs::path& name) { return name.extension() == ".md"; }

// Reads `count` digits at `at`; nothing when one is missing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // The length test lets callers ask at any offset, even past the end.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string remove_all(std::string text, std::string_view marker) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

// The piece after the first `heading`, up to the next one or the end.
std::string_view after_heading(std::string_view text, std::string_view heading) {
    auto first = text.find(heading);
    if (first == std::string_view::npos) return {};
    std::string_view rest = text.substr(first + heading.size());
    return rest.substr(0, rest.find(heading));
}

std::string cleaned(std::string_view part, std::initializer_list<std::string_view> markers) {
    std::string out(part);
    // A text such as "(Error) <!-- timed out -->" loses its markers first and its outer blanks
    // last, which leaves "timed out"; trimming earlier would keep the blanks that stood next to
    // the markers.
    for (auto marker : markers) out = remove_all(std::move(out), marker);
    return std::string(text::trim_white_space(out));
}

// Each direct file of the history folder with an "md" extension, with its
// front matter and text, in directory order; `on_malformed` hears of files
// whose front matter does not read.
template <class Visit, class Malformed>
void walk_history_files(const fs::path& folder, Visit visit, Malformed on_malformed) {
    // The error_code form keeps a missing or unreadable folder from throwing; the walk then visits
    // nothing.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        if (!is_history_file(path.filename())) continue;
        auto text = files::read_regular_text(path);
        if (!text) continue;
        auto frontmatter = split_frontmatter(*text);
        if (!frontmatter) {
            on_malformed(path);
            continue;
        }
        if (!visit(path, std::move(*frontmatter), std::move(*text))) return;
    }
}

}  // namespace

std::chrono::seconds range_length(HistoryRange range) {
    switch (range) {
    case HistoryRange::hour: return std::chrono::seconds(3600);
    case HistoryRange::day: return std::chrono::seconds(86400);
    case HistoryRange::week: return std::chrono::seconds(604800);
    case HistoryRange::month: return std::chrono::seconds(2592000);
    }
    // Reached only by a value outside the enumerators, for instance one cast from a number; it
    // counts as a week.
    return std::chrono::seconds(604800);
}

std::optional<HistoryRange> history_range_named(std::string_view word) {
    if (word == "1h") return HistoryRange::hour;
    if (word == "24h") return HistoryRange::day;
    if (word == "7d") return HistoryRange::week;
    if (word == "30d") return HistoryRange::month;
    return std::nullopt;
}

std::optional<settings::ClawHistoryFrontmatter> split_frontmatter(std::string_view text) {
    std::size_t open;
    if (text.starts_with("---\n"))
        open = 4;
    else if (text.starts_with("---\r\n"))
        open = 5;
    else
        return std::nullopt;
    std::string_view rest = text.substr(open);
    auto close = rest.find("\n---");
    if (close == std::string_view::npos) return std::nullopt;
    auto read = settings::read_claw_history_frontmatter(rest.substr(0, close));
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The second was read at 17 and 18, so the text has at least 19 characters and these indexes
    // are in range.
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                        std::chrono::day(unsigned(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        std::size_t first = ++at;
        // The first digit counts 100,000,000 ns and each later one a tenth of the one before:
        // ".25" gives 200,000,000 + 50,000,000 = 250,000,000 ns. From the tenth digit on the scale
        // is 0, so further digits are accepted but add nothing.
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    minutes offset{0};
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        // The digit tests must come first: only once the minutes at `at + 4` were read is `text[at
        // + 3]` known to exist.
        auto off_hour = digits(text, at + 1, 2), off_minute = digits(text, at + 4, 2);
        if (!off_hour || !off_minute || text[at + 3] != ':' || *off_hour > 23 || *off_minute > 59) return std::nullopt;
        offset = hours(*off_hour) + minutes(*off_minute);
        if (text[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // Subtracting the offset gives UTC: 10:00:00+02:00 becomes 08:00:00Z. A second of 60 runs over
    // into the next minute.
    auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
    return time_point_cast<system_clock::duration>(local - offset + fraction);
}

HistoryBody parse_history_body(std::string_view text, bool success) {
    std::string_view user = after_heading(text, "## User");
    // The user part would otherwise run on through the answer, since after_heading stops only at
    // another "## User".
    user = user.substr(0, user.find("## Assistant"));
    std::string assistant = cleaned(after_heading(text, "## Assistant"), {"(Error)", "<!--", "-->"});
    HistoryBody body;
    body.payload = cleaned(user, {"<!--", "-->"});
    if (success)
        body.result = std::move(assistant);
    else
        body.error = std::move(assistant);
    return body;
}

std::vector<HistoryEntry> list_history(const fs::path& project, std::string_view slug, HistoryRange range,
                                       std::chrono::system_clock::time_point now) {
    auto cutoff = now - range_length(range);
    std::vector<HistoryEntry> entries;
    auto visit = [&](const fs::path& path, settings::ClawHistoryFrontmatter front, std::string) {
        auto when = parse_rfc3339(front.timestamp);
        // Inclusive: with `hour` and now at 12:00 the cutoff is 11:00, and a record stamped
        // exactly 11:00 stays. Returning true passes over this file and lets the walk go on.
        if (!when || *when < cutoff) return true;
        entries.push_back(HistoryEntry{std::move(front.timestamp), front.duration_ms, front.success,
                                       std::move(front.source), std::move(front.request_id),
                                       relative_file_text(slug, path.filename())});
        return true;
    };
    auto malformed = [](const fs::path& path) {
        logging::get("kestrova::claws")
            ->warn("[claw_history] skipping malformed frontmatter: " + text::path_text(path));
    };
    walk_history_files(project / relative_folder(slug), visit, malformed);
    // Equal timestamps keep the directory order they were found in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.timestamp < b.timestamp; });
    return entries;
}

std::optional<FoundHistoryFile> find_history_file(const fs::path& project, std::string_view slug,
                                                  std::string_view request_id) {
    std::optional<FoundHistoryFile> found;
    auto visit = [&](const fs::path& path, settings::ClawHistoryFrontmatter front, std::string text) {
        if (front.request_id != request_id) return true;
        found = FoundHistoryFile{std::move(front), relative_file_text(slug, path.filename()), std::move(text)};
        return false;
    };
    // Malformed files are passed over silently here; only the listing logs them.
    walk_history_files(project / relative_folder(slug), visit, [](const fs::path&) {});
    return found;
}

}  // namespace kestrova::claws
