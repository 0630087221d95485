#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/paths.hpp"
#include "record/schema.hpp"

// The old and new text of one file for a side-by-side view.
namespace kestrova::git {

struct DiffContent {
    std::string path;
    std::optional<std::string> old_content;
    std::optional<std::string> new_content;
    std::string status;  // "A", "M" or "D"
    bool binary = false;
};

struct HeadContent {
    std::string path;
    std::optional<std::string> content;
    bool exists = false;  // whether HEAD holds the file
};

struct ContentRefusal {
    unsigned status;  // 400; 403 for a working file outside the repository; 500 when the git library cannot load
    std::string message;
};

// Staged text against the working file, or (staged) HEAD against the staged
// text, of `path` in `repo_dir`. Blocking.
std::expected<DiffContent, ContentRefusal> diff_content(const std::filesystem::path& repo_dir, const std::string& path,
                                                        bool staged);

// The file's text at HEAD. Blocking.
std::expected<HeadContent, ContentRefusal> head_content(const std::filesystem::path& repo_dir, const std::string& path);

// The content answer of two refs' texts: status by presence, and both texts
// dropped when either holds a zero byte anywhere.
DiffContent compare_content(std::string path, std::optional<std::string> old_text, std::optional<std::string> new_text);

// The working file of a comparison: its text, nothing when it is unreadable or
// the path cannot be checked, or the refusal of a path outside the
// repository. Blocking.
std::expected<std::optional<std::string>, PathRefusal> read_compared_working_file(const std::filesystem::path& repo_dir,
                                                                                  std::string_view path);

}  // namespace kestrova::git

// Absent texts are answered as null.
namespace kestrova::record {

template <>
struct Schema<git::DiffContent> {
    using C = git::DiffContent;
    static constexpr std::string_view type_name = "DiffContent";
    static constexpr auto fields = record::fields(field("path", &C::path), field("oldContent", &C::old_content),
                                                  field("newContent", &C::new_content), field("status", &C::status),
                                                  field("binary", &C::binary));
};

template <>
struct Schema<git::HeadContent> {
    using C = git::HeadContent;
    static constexpr std::string_view type_name = "HeadContent";
    static constexpr auto fields = record::fields(field("path", &C::path), field("content", &C::content),
                                                  field("exists", &C::exists));
};

}  // namespace kestrova::record
