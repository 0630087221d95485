/*
 * Defines the small result records that git handlers send back, with the schemas that map their
 * members to JSON keys. A handler fills a record and passes it to record_answer, which writes it
 * out through its schema. The default values describe the ordinary outcome, so a handler sets only
 * what differs. Handlers may also fill records by position, which makes the order of the members
 * matter.
 */
#pragma once

// Small answers of the git routes, declared once.

#include <optional>
#include <string>

#include "http/response.hpp"
#include "record/schema.hpp"

namespace kestrova::routes::git {

struct DiffText {
    std::string diff;
};

// delete_branch fills this by position as {true, hash}, so swapping or inserting members would
// break that call or change its meaning.
struct BranchDeleted {
    bool ok = true;
    std::string lastCommitHash;
};

// The two flags are separate, so an answer can report success and a stash conflict together.
struct StashCheckout {
    bool success = true;
    bool stashConflict = false;
};

struct IgnorePatternAdded {
    bool ok = true;
    bool alreadyExists = false;
};

struct TrackedAnswer {
    bool tracked = false;
};

// 400 of a commit that failed; the backup fields only after hooks emptied the
// working tree.
struct CommitRefused {
    std::string error;
    // Optional so that "no backup was involved" and "the changes were not restored" (false) remain
    // different answers.
    std::optional<bool> changes_restored;
    std::optional<std::string> recovery_ref;
};

// The record as compact JSON; defined for the records above, branch and tag
// lists, and the status, diff, blame, conflict, rebase and operation answers.
template <class T>
http::Response record_answer(unsigned status, const T& value);

}  // namespace kestrova::routes::git

namespace kestrova::record {

// In these schemas the string literals are the keys clients see, so they can stay fixed when a
// member is renamed.
template <>
struct Schema<routes::git::DiffText> {
    static constexpr std::string_view type_name = "DiffText";
    static constexpr auto fields = record::fields(field("diff", &routes::git::DiffText::diff));
};
template <>
struct Schema<routes::git::BranchDeleted> {
    using A = routes::git::BranchDeleted;
    static constexpr std::string_view type_name = "BranchDeleted";
    static constexpr auto fields = record::fields(field("ok", &A::ok), field("lastCommitHash", &A::lastCommitHash));
};
template <>
struct Schema<routes::git::StashCheckout> {
    using A = routes::git::StashCheckout;
    static constexpr std::string_view type_name = "StashCheckout";
    static constexpr auto fields = record::fields(field("success", &A::success),
                                                  field("stashConflict", &A::stashConflict));
};
template <>
struct Schema<routes::git::IgnorePatternAdded> {
    using A = routes::git::IgnorePatternAdded;
    static constexpr std::string_view type_name = "IgnorePatternAdded";
    static constexpr auto fields = record::fields(field("ok", &A::ok), field("alreadyExists", &A::alreadyExists));
};
template <>
struct Schema<routes::git::TrackedAnswer> {
    static constexpr std::string_view type_name = "TrackedAnswer";
    static constexpr auto fields = record::fields(field("tracked", &routes::git::TrackedAnswer::tracked));
};
// With both optionals unset the answer is just {"error":"..."}; omit_if_absent drops those keys
// rather than writing null. The error key is always written.
template <>
struct Schema<routes::git::CommitRefused> {
    using A = routes::git::CommitRefused;
    static constexpr std::string_view type_name = "CommitRefused";
    static constexpr auto fields = record::fields(field("error", &A::error),
                                                  field("changes_restored", &A::changes_restored, omit_if_absent),
                                                  field("recovery_ref", &A::recovery_ref, omit_if_absent));
};

}  // namespace kestrova::record
