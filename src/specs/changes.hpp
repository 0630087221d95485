#pragma once

// Change proposals under a project's openspec folder: active changes in
// openspec/changes/<name>/, archived ones in openspec/changes/archive/<name>/,
// and the spec library openspec/specs/<capability>/spec.md. Everything here is
// blocking file work for the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/schema.hpp"
#include "util/status_error.hpp"

namespace kestrova::specs {

using SpecError = util::StatusError;

struct ChangeSummary {
    std::string name;
    std::string status;  // "active" or "archived"
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
    std::string modified_at;
};

struct SpecLibraryItem {
    std::string name;
    std::string modified_at;
};

struct SpecLibraryPage {
    std::vector<SpecLibraryItem> items;
    std::uint32_t total = 0;
    std::uint32_t page = 1;
    std::uint32_t per_page = 25;
};

struct ChangeDetail {
    std::string name;
    std::string markdown;
    std::optional<std::string> proposal;
    std::optional<std::string> design;
    std::optional<std::string> tasks;
    std::optional<std::string> specs;
};

// Not empty, not "." or "..", without "/", "\" or ":".
bool is_plain_folder_name(std::string_view name);

// Whether a folder holds a change: a proposal.md, design.md or tasks.md file,
// or a specs/<capability>/spec.md file.
bool scan_change_dir(const std::filesystem::path& dir);

// (completed, total) over the checkbox lines of a task list.
std::pair<std::uint32_t, std::uint32_t> count_task_checkboxes(std::string_view text);

// The active change of that name, else the archived one; nothing for a name
// that is not a plain folder name.
std::optional<std::filesystem::path> find_change_dir(const std::filesystem::path& root, std::string_view name);

// The path's modification time (links followed) in RFC 3339 UTC; empty when
// its metadata cannot be read.
std::string modified_time_text(const std::filesystem::path& path);

// Every change, active before archived, each newest first.
std::vector<ChangeSummary> scan_changes_blocking(const std::filesystem::path& project);

// The spec library, newest spec.md first.
std::vector<SpecLibraryItem> scan_library_blocking(const std::filesystem::path& project);

// The entries whose name contains `q`, both lower-cased by the full Unicode
// rules; all of them without `q`.
template <class Entry>
std::vector<Entry> filter_by_name(std::vector<Entry> entries, const std::optional<std::string>& q);

// One page of the (filtered) library: page and size 0 count as 1, defaults 1 and 25.
SpecLibraryPage library_page(std::vector<SpecLibraryItem> items, std::optional<std::uint32_t> page,
                             std::optional<std::uint32_t> per_page);

// One change with its texts and the combined Markdown view: 404 "Change not found".
std::expected<ChangeDetail, SpecError> read_change_blocking(const std::filesystem::path& project,
                                                            std::string_view name);

// Ticks or unticks the checkbox line at `index` of the change's tasks.md. Only
// the five bytes of that box change; the file is replaced through a temporary
// file and toggles run one at a time. 400 "Change not found", "tasks.md not
// found", "Task index <n> not found", or the read or write error's text.
std::expected<void, SpecError> toggle_task_blocking(const std::filesystem::path& project, std::string_view name,
                                                    std::uint64_t index, bool checked);

// Moves openspec/changes/<name> to openspec/changes/archive/<date>-<name>,
// never replacing an entry there: 400 "Change not found or already archived"
// or the system error's text.
std::expected<void, SpecError> archive_change_blocking(const std::filesystem::path& project, std::string_view name,
                                                       std::string_view utc_date);

// Today's date in UTC, YYYY-MM-DD.
std::string utc_date_today();

}  // namespace kestrova::specs

namespace kestrova::record {

template <>
struct Schema<specs::ChangeSummary> {
    using R = specs::ChangeSummary;
    static constexpr std::string_view type_name = "ChangeSummary";
    static constexpr auto fields = record::fields(field("name", &R::name), field("status", &R::status),
                                                  field("completed", &R::completed), field("total", &R::total),
                                                  field("modified_at", &R::modified_at));
};
template <>
struct Schema<specs::SpecLibraryItem> {
    using R = specs::SpecLibraryItem;
    static constexpr std::string_view type_name = "SpecLibraryItem";
    static constexpr auto fields = record::fields(field("name", &R::name), field("modified_at", &R::modified_at));
};
template <>
struct Schema<specs::SpecLibraryPage> {
    using R = specs::SpecLibraryPage;
    static constexpr std::string_view type_name = "SpecLibraryPage";
    static constexpr auto fields = record::fields(field("items", &R::items), field("total", &R::total),
                                                  field("page", &R::page), field("per_page", &R::per_page));
};
template <>
struct Schema<specs::ChangeDetail> {
    using R = specs::ChangeDetail;
    static constexpr std::string_view type_name = "ChangeDetail";
    static constexpr auto fields = record::fields(field("name", &R::name), field("markdown", &R::markdown),
                                                  field("proposal", &R::proposal), field("design", &R::design),
                                                  field("tasks", &R::tasks), field("specs", &R::specs));
};

}  // namespace kestrova::record
