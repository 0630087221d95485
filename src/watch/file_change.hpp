#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/api.hpp"
#include "record/schema.hpp"

namespace kestrova::watch {

enum class ChangeKind { created, deleted };

// One created or deleted entry of a project, as the file tree draws it.
struct EntryChange {
    std::string path;       // project-relative, '/'-separated
    std::string parentDir;  // "" for an entry at the top
    std::string name;
    ChangeKind kind = ChangeKind::created;
    bool isDir = false;
    std::optional<std::uint64_t> size;  // created files only
    std::optional<bool> hasChildren;    // created folders only
};

struct ChangeBatch {
    std::vector<EntryChange> changes;
    std::vector<std::string> affected_dirs;   // folders to list again; "" is the project folder
    std::vector<std::string> modified_paths;  // files whose content changed

    bool empty() const { return changes.empty() && affected_dirs.empty() && modified_paths.empty(); }
};

struct WatchWarning {
    std::string message;
};

// What a project's watcher tells its subscribers.
using FileWatchMessage = std::variant<WatchWarning, ChangeBatch>;

// The wire form, {"type":"watch_warning","data":{"message":..}} or
// {"type":"entries_changed","data":{"changes":[..],"affected_dirs":[..],"modified_paths":[..]}},
// is written by the record writers (record/api.hpp); this is it as a
// document, for callers that inspect it.
nlohmann::ordered_json to_json(const FileWatchMessage& message);

}  // namespace kestrova::watch

namespace kestrova::record {

template <>
struct EnumSchema<watch::ChangeKind> {
    static constexpr std::array<std::string_view, 2> names = {"created", "deleted"};
};

template <>
struct Schema<watch::EntryChange> {
    using C = watch::EntryChange;
    static constexpr std::string_view type_name = "EntryChange";
    static constexpr auto fields = record::fields(field("path", &C::path), field("parentDir", &C::parentDir),
                                                  field("name", &C::name), field("kind", &C::kind),
                                                  field("isDir", &C::isDir), field("size", &C::size, omit_if_absent),
                                                  field("hasChildren", &C::hasChildren, omit_if_absent));
};

template <>
struct Schema<watch::ChangeBatch> {
    using B = watch::ChangeBatch;
    static constexpr std::string_view type_name = "ChangeBatch";
    static constexpr auto fields = record::fields(field("changes", &B::changes),
                                                  field("affected_dirs", &B::affected_dirs),
                                                  field("modified_paths", &B::modified_paths));
};

template <>
struct Schema<watch::WatchWarning> {
    static constexpr std::string_view type_name = "WatchWarning";
    static constexpr auto fields = record::fields(field("message", &watch::WatchWarning::message));
};

}  // namespace kestrova::record

// The message codec lives in the source file that instantiates the writers.
KESTROVA_RECORD_WRITER_ELSEWHERE(kestrova::watch::FileWatchMessage)
