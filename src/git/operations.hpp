#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "record/schema.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

// Merge, cherry-pick, revert and reset of the checked-out branch, and giving
// up an operation that stopped. The caller holds the write lock and has
// refused values that git would read as options.
namespace kestrova::git {

using OperationError = util::StatusError;

// The answer of an operation that can stop on conflicts: when git stopped
// with the operation in progress, `success` is false and `conflicts` lists
// the unmerged paths (possibly none).
struct OperationResult {
    bool success = true;
    std::vector<std::string> conflicts;

    bool operator==(const OperationResult&) const = default;
};

using OperationOutcome = std::expected<OperationResult, OperationError>;

struct MergeOptions {
    bool no_ff = false;
    bool squash = false;
    bool ff_only = false;
};

Task<OperationOutcome> merge_branch(std::filesystem::path dir, std::string branch, MergeOptions options);
Task<OperationOutcome> cherry_pick(std::filesystem::path dir, std::string hash);
Task<OperationOutcome> revert(std::filesystem::path dir, std::string hash);

// `mode` "soft" or "hard" picks that reset; anything else is a mixed reset.
Task<std::expected<void, OperationError>> reset(std::filesystem::path dir, std::string hash, std::string mode);

enum class Sequence { rebase, cherry_pick, revert };

// "<operation> --abort". When that fails while git still records the
// operation, a hard reset to HEAD (and for a rebase a second abort); with
// nothing recorded the abort's own error is answered, so uncommitted work
// that belongs to no operation is never reset.
Task<std::expected<void, OperationError>> abort_operation(std::filesystem::path dir, Sequence sequence);

// After a failed run: the unmerged paths while `in_progress` holds for the
// git directory, else `otherwise`.
Task<OperationOutcome> stopped_or_failed(std::filesystem::path dir, bool (*in_progress)(const std::filesystem::path&),
                                         OperationError otherwise);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::OperationResult> {
    using R = git::OperationResult;
    static constexpr std::string_view type_name = "OperationResult";
    static constexpr auto fields = record::fields(field("success", &R::success), field("conflicts", &R::conflicts));
};

}  // namespace kestrova::record
