#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "git/paths.hpp"

// The old and new text of one file for a side-by-side view.
namespace kestrova::git {

struct DiffContent {
    std::string path;
    std::optional<std::string> old_content;
    std::optional<std::string> new_content;
    std::string status;  // "A", "M" or "D"
    bool binary = false;
};

// {"path","oldContent","newContent","status","binary"}, absent texts as null.
nlohmann::ordered_json to_json(const DiffContent& content);

struct HeadContent {
    std::string path;
    std::optional<std::string> content;
};

// {"path","content","exists"}.
nlohmann::ordered_json to_json(const HeadContent& content);

struct ContentRefusal {
    unsigned status;  // 400, or 403 for a working file outside the repository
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
