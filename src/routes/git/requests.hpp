/*
 * Defines what clients may send to the git routes: plain structs for the JSON bodies, followed by
 * `Schema` specializations that tie each JSON key to a member. A handler names the struct as the
 * template argument of `json_body` and gets back a filled object or an error response. The two
 * halves have to change together: a key marked `required` belongs to a plain member, and one
 * without the mark to a `std::optional`. Key spelling is part of the interface with clients and is
 * mixed, with `skip_hooks` beside `startPoint`, so it must not be unified casually.
 */
#pragma once

// Bodies of the git routes, and the cursor of the graph pages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::git {

// For the flags below an absent key and null both mean false.
struct StageRequest {
    // The optional keeps a list that was not sent apart from one that was sent empty.
    std::optional<std::vector<std::string>> paths;
    std::optional<bool> all;
};

// Has no `all` flag as staging does, so the paths have to be spelled out.
struct UnstageRequest {
    std::vector<std::string> paths;
};

struct DiscardRequest {
    std::vector<std::string> paths;
};

// Only the message is mandatory; {"message": "x"} leaves both flags empty.
struct CommitRequest {
    std::string message;
    std::optional<bool> amend;
    std::optional<bool> skip_hooks;
};

struct ResolveRequest {
    std::string path;
    // Optional so that a text that was not sent differs from an empty one, which is a valid file
    // content.
    std::optional<std::string> content;
    // A plain string, so the schema accepts any text here; telling the words apart is left to the
    // handler.
    std::string strategy;  // "ours", "theirs" or "manual"
};

struct GitignoreAddRequest {
    std::string pattern;
};

struct CheckoutRequest {
    std::string branch;
    std::optional<bool> create;
    // Independent of `create` as far as parsing goes: either key may come without the other.
    std::optional<std::string> startPoint;
};

struct ForceCheckoutRequest {
    std::string branch;
};

// Same shape as the forced variant above, but a separate type, since `Schema` is chosen by type
// and carries its own name.
struct StashCheckoutRequest {
    std::string branch;
};

struct DeleteBranchRequest {
    std::string branch;
    std::optional<bool> force;
};

// Remote and branch arrive as two fields, so nobody has to split a text such as "origin/topic",
// where the branch may contain slashes itself.
struct DeleteRemoteBranchRequest {
    std::string remote;
    std::string branch;
};

struct RenameBranchRequest {
    std::string oldName;
    std::string newName;
    // Absent counts as false, so a client has to ask for this explicitly.
    std::optional<bool> unsetUpstream;
};

struct SetUpstreamRequest {
    std::string branch;
    std::string upstream;
    // May be missing even though `upstream` is mandatory.
    std::optional<std::string> remote;
};

// The flags are handed to `MergeOptions` in the order noFf, squash, ffOnly, the same as here.
struct MergeBranchRequest {
    std::string branch;
    std::optional<bool> noFf;
    std::optional<bool> squash;
    std::optional<bool> ffOnly;
};

struct RebaseRequest {
    std::string branch;
    // When absent it stays empty in the `RebasePlan`, so the git layer can tell that no separate
    // target was given.
    std::optional<std::string> onto;
    std::optional<bool> autosquash;
};

enum class RebaseAction { pick, reword, edit, squash, fixup, drop };

struct InteractiveRebaseEntry {
    // The default matters only for objects made in code; in JSON the key is mandatory.
    RebaseAction action = RebaseAction::pick;
    std::string hash;
};

struct InteractiveRebaseRequest {
    std::string upstream;
    std::optional<std::string> onto;
    std::optional<bool> autosquash;
    std::vector<InteractiveRebaseEntry> entries;
};

struct CherryPickRequest {
    std::string hash;
};

struct RevertRequest {
    std::string hash;
};

struct ResetRequest {
    std::string hash;
    // Free text to the parser, unlike `RebaseAction`, whose words are listed in a schema.
    std::string mode;
};

// The pull route also accepts a request without any body, which is different from a body in which
// both keys are missing.
struct GitPullRequest {
    std::optional<bool> rebase;
    std::optional<bool> auto_stash;
};

// No key is mandatory, so an empty JSON object is a complete request.
struct PushRequest {
    std::optional<bool> set_upstream;
    std::optional<std::string> branch;
    std::optional<std::string> remote;
    std::optional<bool> force;
};

struct CreateGitRemoteRequest {
    std::string name;
    std::string url;
};

// Equal names mean that just the URL changes. The new name has to be sent even then, because
// `set-url` is addressed to it.
struct UpdateGitRemoteRequest {
    std::string oldName;
    std::string newName;
    std::string url;
};

struct DeleteGitRemoteRequest {
    std::string name;
};

struct ValidateGitRemoteRequest {
    std::string url;
};

// Neither key is mandatory, so the parser also lets through a body that has neither of them.
struct SubmoduleInitRequest {
    std::optional<std::vector<std::string>> paths;
    std::optional<bool> all;
};

// Adds no members; it exists as a type of its own so that its schema can carry a different name.
struct SubmoduleSyncRequest : SubmoduleInitRequest {};

// Offers `recursive` where the init request has `all`.
struct SubmoduleUpdateRequest {
    std::optional<std::vector<std::string>> paths;
    std::optional<bool> recursive;
};

// The list is mandatory here, whereas init, sync and update may leave it out.
struct SubmoduleDeinitRequest {
    std::vector<std::string> paths;
    std::optional<bool> force;
};

// The content of a history-graph paging cursor: the last commit of the page,
// the occupied lanes (index, awaited commit) and the direction.
struct CursorPayload {
    std::string h;
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> l;
    std::string d;
};

}  // namespace kestrova::routes::git

namespace kestrova::record {

// The pattern for all schemas below: `type_name` names the body, and `fields` pairs each JSON key
// with a pointer to the member it fills. A new member stays unknown to the parser until it is
// added here as well.
template <>
struct Schema<routes::git::UnstageRequest> {
    static constexpr std::string_view type_name = "UnstageRequest";
    // The qualifier on `record::fields` is needed: inside this struct the bare name would refer to
    // the constant being defined.
    static constexpr auto fields = record::fields(field("paths", &routes::git::UnstageRequest::paths, required));
};
template <>
struct Schema<routes::git::DiscardRequest> {
    static constexpr std::string_view type_name = "DiscardRequest";
    static constexpr auto fields = record::fields(field("paths", &routes::git::DiscardRequest::paths, required));
};
// Single-member bodies name the full type, while the larger ones further down shorten it with an
// alias.
template <>
struct Schema<routes::git::GitignoreAddRequest> {
    static constexpr std::string_view type_name = "GitignoreAddRequest";
    static constexpr auto fields = record::fields(
        field("pattern", &routes::git::GitignoreAddRequest::pattern, required));
};
template <>
struct Schema<routes::git::ForceCheckoutRequest> {
    static constexpr std::string_view type_name = "ForceCheckoutRequest";
    static constexpr auto fields = record::fields(
        field("branch", &routes::git::ForceCheckoutRequest::branch, required));
};
template <>
struct Schema<routes::git::StashCheckoutRequest> {
    static constexpr std::string_view type_name = "StashCheckoutRequest";
    static constexpr auto fields = record::fields(
        field("branch", &routes::git::StashCheckoutRequest::branch, required));
};
template <>
struct Schema<routes::git::CherryPickRequest> {
    static constexpr std::string_view type_name = "CherryPickRequest";
    static constexpr auto fields = record::fields(field("hash", &routes::git::CherryPickRequest::hash, required));
};
template <>
struct Schema<routes::git::RevertRequest> {
    static constexpr std::string_view type_name = "RevertRequest";
    static constexpr auto fields = record::fields(field("hash", &routes::git::RevertRequest::hash, required));
};
template <>
struct Schema<routes::git::DeleteGitRemoteRequest> {
    static constexpr std::string_view type_name = "DeleteGitRemoteRequest";
    static constexpr auto fields = record::fields(field("name", &routes::git::DeleteGitRemoteRequest::name, required));
};
template <>
struct Schema<routes::git::ValidateGitRemoteRequest> {
    static constexpr std::string_view type_name = "ValidateGitRemoteRequest";
    static constexpr auto fields = record::fields(field("url", &routes::git::ValidateGitRemoteRequest::url, required));
};
template <>
struct EnumSchema<routes::git::RebaseAction> {
    static constexpr std::array<std::string_view, 6> names = {"pick", "reword", "edit", "squash", "fixup", "drop"};
};
template <>
struct Schema<routes::git::StageRequest> {
    using R = routes::git::StageRequest;
    static constexpr std::string_view type_name = "StageRequest";
    // Without `required` on either key, an empty object parses and leaves both members empty.
    static constexpr auto fields = record::fields(field("paths", &R::paths), field("all", &R::all));
};
template <>
struct Schema<routes::git::CommitRequest> {
    using R = routes::git::CommitRequest;
    static constexpr std::string_view type_name = "CommitRequest";
    // The key is `skip_hooks` with an underscore; a client that sends "skipHooks" does not reach
    // this member.
    static constexpr auto fields = record::fields(field("message", &R::message, required), field("amend", &R::amend),
                                                  field("skip_hooks", &R::skip_hooks));
};
template <>
struct Schema<routes::git::ResolveRequest> {
    using R = routes::git::ResolveRequest;
    static constexpr std::string_view type_name = "ResolveRequest";
    // `content` is the one key that may be missing; path and strategy are always needed.
    static constexpr auto fields = record::fields(field("path", &R::path, required), field("content", &R::content),
                                                  field("strategy", &R::strategy, required));
};
template <>
struct Schema<routes::git::CheckoutRequest> {
    using R = routes::git::CheckoutRequest;
    static constexpr std::string_view type_name = "CheckoutRequest";
    // The key keeps the capital letter of the member, "startPoint".
    static constexpr auto fields = record::fields(field("branch", &R::branch, required), field("create", &R::create),
                                                  field("startPoint", &R::startPoint));
};
template <>
struct Schema<routes::git::DeleteBranchRequest> {
    using R = routes::git::DeleteBranchRequest;
    static constexpr std::string_view type_name = "DeleteBranchRequest";
    static constexpr auto fields = record::fields(field("branch", &R::branch, required), field("force", &R::force));
};
template <>
struct Schema<routes::git::DeleteRemoteBranchRequest> {
    using R = routes::git::DeleteRemoteBranchRequest;
    static constexpr std::string_view type_name = "DeleteRemoteBranchRequest";
    static constexpr auto fields = record::fields(field("remote", &R::remote, required),
                                                  field("branch", &R::branch, required));
};
template <>
struct Schema<routes::git::RenameBranchRequest> {
    using R = routes::git::RenameBranchRequest;
    static constexpr std::string_view type_name = "RenameBranchRequest";
    // Both names are mandatory, so a rename never falls back to the current branch by omission.
    static constexpr auto fields = record::fields(field("oldName", &R::oldName, required),
                                                  field("newName", &R::newName, required),
                                                  field("unsetUpstream", &R::unsetUpstream));
};
template <>
struct Schema<routes::git::SetUpstreamRequest> {
    using R = routes::git::SetUpstreamRequest;
    static constexpr std::string_view type_name = "SetUpstreamRequest";
    static constexpr auto fields = record::fields(
        field("branch", &R::branch, required), field("upstream", &R::upstream, required), field("remote", &R::remote));
};
template <>
struct Schema<routes::git::MergeBranchRequest> {
    using R = routes::git::MergeBranchRequest;
    static constexpr std::string_view type_name = "MergeBranchRequest";
    // Each flag is optional on its own; merge_branch replaces a missing one with false.
    static constexpr auto fields = record::fields(field("branch", &R::branch, required), field("noFf", &R::noFf),
                                                  field("squash", &R::squash), field("ffOnly", &R::ffOnly));
};
template <>
struct Schema<routes::git::RebaseRequest> {
    using R = routes::git::RebaseRequest;
    static constexpr std::string_view type_name = "RebaseRequest";
    static constexpr auto fields = record::fields(field("branch", &R::branch, required), field("onto", &R::onto),
                                                  field("autosquash", &R::autosquash));
};
// Describes one element of the `entries` array below. C++ requires a specialization to be declared
// before its first use would instantiate the general template, so it stays ahead of the request
// that contains it.
template <>
struct Schema<routes::git::InteractiveRebaseEntry> {
    using R = routes::git::InteractiveRebaseEntry;
    static constexpr std::string_view type_name = "InteractiveRebaseEntry";
    static constexpr auto fields = record::fields(field("action", &R::action, required),
                                                  field("hash", &R::hash, required));
};
template <>
struct Schema<routes::git::InteractiveRebaseRequest> {
    using R = routes::git::InteractiveRebaseRequest;
    static constexpr std::string_view type_name = "InteractiveRebaseRequest";
    // `entries` is mandatory although a vector could default to empty, so a forgotten list is an
    // error and not a rebase without instructions.
    static constexpr auto fields = record::fields(field("upstream", &R::upstream, required), field("onto", &R::onto),
                                                  field("autosquash", &R::autosquash),
                                                  field("entries", &R::entries, required));
};
template <>
struct Schema<routes::git::ResetRequest> {
    using R = routes::git::ResetRequest;
    static constexpr std::string_view type_name = "ResetRequest";
    // Both keys are mandatory, so a client must always state the mode; there is no default in the
    // schema.
    static constexpr auto fields = record::fields(field("hash", &R::hash, required), field("mode", &R::mode, required));
};
template <>
struct Schema<routes::git::GitPullRequest> {
    using R = routes::git::GitPullRequest;
    static constexpr std::string_view type_name = "GitPullRequest";
    // Says what an existing body may contain; that the body itself may be missing is decided by
    // `optional_json_body` in the pull handler.
    static constexpr auto fields = record::fields(field("rebase", &R::rebase), field("auto_stash", &R::auto_stash));
};
template <>
struct Schema<routes::git::PushRequest> {
    using R = routes::git::PushRequest;
    static constexpr std::string_view type_name = "PushRequest";
    // The order of the keys need not follow that of `PushOptions`, because the push handler copies
    // the members by name.
    static constexpr auto fields = record::fields(field("set_upstream", &R::set_upstream), field("branch", &R::branch),
                                                  field("remote", &R::remote), field("force", &R::force));
};
template <>
struct Schema<routes::git::CreateGitRemoteRequest> {
    using R = routes::git::CreateGitRemoteRequest;
    static constexpr std::string_view type_name = "CreateGitRemoteRequest";
    static constexpr auto fields = record::fields(field("name", &R::name, required), field("url", &R::url, required));
};
template <>
struct Schema<routes::git::UpdateGitRemoteRequest> {
    using R = routes::git::UpdateGitRemoteRequest;
    static constexpr std::string_view type_name = "UpdateGitRemoteRequest";
    // All three are mandatory, even for a change that touches only the name or only the URL.
    static constexpr auto fields = record::fields(field("oldName", &R::oldName, required),
                                                  field("newName", &R::newName, required),
                                                  field("url", &R::url, required));
};
template <>
struct Schema<routes::git::SubmoduleInitRequest> {
    using R = routes::git::SubmoduleInitRequest;
    static constexpr std::string_view type_name = "SubmoduleInitRequest";
    static constexpr auto fields = record::fields(field("paths", &R::paths), field("all", &R::all));
};
template <>
struct Schema<routes::git::SubmoduleSyncRequest> {
    static constexpr std::string_view type_name = "SubmoduleSyncRequest";
    // Reuses the parent's list: pointers to members of a base class also work on an object of the
    // derived class. Keys added to the init request therefore apply to sync too, and the parent's
    // schema has to come first.
    static constexpr auto fields = Schema<routes::git::SubmoduleInitRequest>::fields;
};
template <>
struct Schema<routes::git::SubmoduleUpdateRequest> {
    using R = routes::git::SubmoduleUpdateRequest;
    static constexpr std::string_view type_name = "SubmoduleUpdateRequest";
    static constexpr auto fields = record::fields(field("paths", &R::paths), field("recursive", &R::recursive));
};
template <>
struct Schema<routes::git::SubmoduleDeinitRequest> {
    using R = routes::git::SubmoduleDeinitRequest;
    static constexpr std::string_view type_name = "SubmoduleDeinitRequest";
    // `paths` is marked as mandatory here, unlike in the other submodule schemas.
    static constexpr auto fields = record::fields(field("paths", &R::paths, required), field("force", &R::force));
};
template <>
struct Schema<routes::git::CursorPayload> {
    using R = routes::git::CursorPayload;
    static constexpr std::string_view type_name = "CursorPayload";
    // The three keys are all mandatory, so a cursor that lacks one is not accepted as a partial
    // position.
    static constexpr auto fields = record::fields(field("h", &R::h, required), field("l", &R::l, required),
                                                  field("d", &R::d, required));
};

}  // namespace kestrova::record
