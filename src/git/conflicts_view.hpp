#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "git/error.hpp"
#include "record/schema.hpp"
#include "util/awaitable.hpp"

// The conflicts of a stopped merge: one file's versions, settling it, and
// giving the merge up.
namespace kestrova::git {

struct ConflictContent {
    std::string path;
    bool binary = false;
    std::optional<std::string> base;    // index stage 1
    std::optional<std::string> ours;    // index stage 2
    std::optional<std::string> theirs;  // index stage 3
    std::optional<std::string> merged;  // the working file, markers included; none are read for a binary file
};

// Fills base, ours and theirs from the index stages git can show; a stage it
// cannot show stays absent.
Task<void> read_conflict_stages(std::filesystem::path dir, ConflictContent& content);

// "checkout --ours" or "--theirs" of the path (`side` is "--ours" or "--theirs").
Task<std::expected<void, GitError>> checkout_side(std::filesystem::path dir, std::string side, std::string path);

Task<std::expected<void, GitError>> stage_resolved(std::filesystem::path dir, std::string path);

// "merge --abort"; when that fails while a merge is recorded (MERGE_HEAD), a
// hard reset to HEAD. With no merge recorded the abort's own error is
// answered, so uncommitted work that belongs to no merge is never reset.
// The caller holds the write lock.
Task<std::expected<void, GitError>> abort_merge(std::filesystem::path dir);

}  // namespace kestrova::git

namespace kestrova::record {

// Absent versions are left out.
template <>
struct Schema<git::ConflictContent> {
    using C = git::ConflictContent;
    static constexpr std::string_view type_name = "ConflictContent";
    static constexpr auto fields = record::fields(
        field("path", &C::path), field("binary", &C::binary), field("base", &C::base, omit_if_absent),
        field("ours", &C::ours, omit_if_absent), field("theirs", &C::theirs, omit_if_absent),
        field("merged", &C::merged, omit_if_absent));
};

}  // namespace kestrova::record
