/*
 * Defines the JSON shape of the route answers: plain structs for what the handlers assemble, and
 * Schema specialisations that pair each JSON key with a member pointer, for these structs and for
 * records of the git layer. A handler fills a record and passes it to history_answer, which has
 * the record layer turn it into text. The two answer templates are only declared here, so a new
 * answer type needs both a schema here and an instantiation beside the template bodies.
 */
#pragma once

// The answers of the history, remote and submodule routes, declared once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/graph_commits.hpp"
#include "git/graph_lanes.hpp"
#include "git/history_text.hpp"
#include "git/remote_errors.hpp"
#include "git/remote_ops.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"

namespace kestrova::routes::git::log {

// One row of the graph: a commit's text fields joined with its place in the drawing. attach_layout
// fills it by position, so the member order is part of the contract; swapping two strings, such as
// author and email, would still compile and put the values under the wrong keys.
struct GraphCommit {
    std::string hash, shortHash;
    // A root commit has no parents and a merge has two or more, hence a list.
    std::vector<std::string> parents;
    std::string author, email, date, subject;
    std::vector<kestrova::git::GraphRef> refs;
    std::uint32_t lane = 0;
    std::vector<kestrova::git::GraphEdge> edges;
    std::vector<kestrova::git::GraphSegment> segments;
};

// One page of the graph. The page cache shares it through a pointer to const, so a stored page is
// not changed after it is built.
struct LogGraphResponse {
    std::vector<GraphCommit> commits;
    bool hasMore = false;
    std::uint32_t maxLane = 0;
    // Set only when the page reports a next position; the client sends it back to get the
    // following page.
    std::optional<std::string> cursor;
};

// The count cache holds the bare number; this wrapper is put around it on the way out, for cached
// and fresh counts alike.
struct CountAnswer {
    std::uint64_t count = 0;
};

// Wraps the name list so that the answer is a JSON object rather than a bare array.
struct AuthorsAnswer {
    std::vector<std::string> authors;
};

struct CommitDetail {
    std::string hash, author, email, date, subject, body;
    std::vector<std::string> parents;
    kestrova::git::CommitStats stats;
};

}  // namespace kestrova::routes::git::log

namespace kestrova::routes::git::remote {

// Like AuthorsAnswer, an object around a list, which leaves room for further keys beside it.
struct RemotesAnswer {
    std::vector<kestrova::git::GitRemote> remotes;
};

}  // namespace kestrova::routes::git::remote

namespace kestrova::routes::git::submodules {

// Either side can be missing independently of the other, so each hash is its own optional.
struct SubmoduleDiff {
    std::optional<std::string> oldHash, newHash;
};

}  // namespace kestrova::routes::git::submodules

namespace kestrova::record {

// Needed in its own right because GraphCommit::refs nests these records.
template <>
struct Schema<git::GraphRef> {
    using R = git::GraphRef;
    static constexpr std::string_view type_name = "GraphRef";
    static constexpr auto fields = record::fields(field("name", &R::name), field("type", &R::type));
};
template <>
struct Schema<git::GraphEdge> {
    using R = git::GraphEdge;
    static constexpr std::string_view type_name = "GraphEdge";
    // The JSON keys are camel case while the members are snake case, so to_row is sent as "toRow";
    // renaming a member leaves the key unchanged.
    static constexpr auto fields = record::fields(field("toLane", &R::to_lane), field("toRow", &R::to_row),
                                                  field("color", &R::color));
};
template <>
struct Schema<git::GraphSegment> {
    using R = git::GraphSegment;
    static constexpr std::string_view type_name = "GraphSegment";
    // Carries a lane at both ends, where GraphEdge names only its target lane and row.
    static constexpr auto fields = record::fields(field("fromLane", &R::from_lane), field("toLane", &R::to_lane),
                                                  field("color", &R::color));
};
template <>
struct Schema<routes::git::log::GraphCommit> {
    using R = routes::git::log::GraphCommit;
    static constexpr std::string_view type_name = "GraphCommit";
    // The keys are tied to members by pointer, so this list does not depend on the declaration
    // order that attach_layout relies on.
    static constexpr auto fields = record::fields(
        field("hash", &R::hash), field("shortHash", &R::shortHash), field("parents", &R::parents),
        field("author", &R::author), field("email", &R::email), field("date", &R::date), field("subject", &R::subject),
        field("refs", &R::refs), field("lane", &R::lane), field("edges", &R::edges), field("segments", &R::segments));
};
template <>
struct Schema<routes::git::log::LogGraphResponse> {
    using R = routes::git::log::LogGraphResponse;
    static constexpr std::string_view type_name = "LogGraphResponse";
    // The cursor key is left out when there is no next page, so a client can test for its
    // presence.
    static constexpr auto fields = record::fields(field("commits", &R::commits), field("hasMore", &R::hasMore),
                                                  field("maxLane", &R::maxLane),
                                                  field("cursor", &R::cursor, omit_if_absent));
};
template <>
struct Schema<routes::git::log::CountAnswer> {
    static constexpr std::string_view type_name = "CountAnswer";
    static constexpr auto fields = record::fields(field("count", &routes::git::log::CountAnswer::count));
};
template <>
struct Schema<routes::git::log::AuthorsAnswer> {
    static constexpr std::string_view type_name = "AuthorsAnswer";
    static constexpr auto fields = record::fields(field("authors", &routes::git::log::AuthorsAnswer::authors));
};
template <>
struct Schema<git::CommitStats> {
    using R = git::CommitStats;
    static constexpr std::string_view type_name = "CommitStats";
    // Reaches the client nested under "stats" in CommitDetail, with files_changed sent as
    // "filesChanged".
    static constexpr auto fields = record::fields(field("additions", &R::additions), field("deletions", &R::deletions),
                                                  field("filesChanged", &R::files_changed));
};
template <>
struct Schema<routes::git::log::CommitDetail> {
    using R = routes::git::log::CommitDetail;
    static constexpr std::string_view type_name = "CommitDetail";
    static constexpr auto fields = record::fields(field("hash", &R::hash), field("author", &R::author),
                                                  field("email", &R::email), field("date", &R::date),
                                                  field("subject", &R::subject), field("body", &R::body),
                                                  field("parents", &R::parents), field("stats", &R::stats));
};
template <>
struct Schema<git::CommitFile> {
    using R = git::CommitFile;
    static constexpr std::string_view type_name = "CommitFile";
    // oldPath is dropped when absent, so an entry without an earlier path carries just path and
    // status.
    static constexpr auto fields = record::fields(field("path", &R::path), field("status", &R::status),
                                                  field("oldPath", &R::old_path, omit_if_absent));
};
template <>
struct Schema<git::FetchResponse> {
    using R = git::FetchResponse;
    static constexpr std::string_view type_name = "FetchResponse";
    // Unlike the graph records, the remote operations use snake case keys such as "error_type".
    // Only success is certain to appear; the three details are omitted when unset.
    static constexpr auto fields = record::fields(
        field("success", &R::success), field("error_type", &R::error_type, omit_if_absent),
        field("message", &R::message, omit_if_absent), field("raw_error", &R::raw_error, omit_if_absent));
};
template <>
struct Schema<git::PullResponse> {
    using R = git::PullResponse;
    static constexpr std::string_view type_name = "PullResponse";
    // Here conflicts is written in every answer, whereas the two stash keys appear only when they
    // were set.
    static constexpr auto fields = record::fields(
        field("success", &R::success), field("conflicts", &R::conflicts),
        field("error_type", &R::error_type, omit_if_absent), field("message", &R::message, omit_if_absent),
        field("raw_error", &R::raw_error, omit_if_absent), field("stashed", &R::stashed, omit_if_absent),
        field("stash_conflict", &R::stash_conflict, omit_if_absent));
};
template <>
struct Schema<git::PushResponse> {
    using R = git::PushResponse;
    static constexpr std::string_view type_name = "PushResponse";
    // In contrast to PullResponse, conflicts may be omitted here, so a client cannot rely on
    // finding it in both answers.
    static constexpr auto fields = record::fields(
        field("success", &R::success), field("conflicts", &R::conflicts, omit_if_absent),
        field("message", &R::message, omit_if_absent), field("error_type", &R::error_type, omit_if_absent),
        field("raw_error", &R::raw_error, omit_if_absent));
};
template <>
struct Schema<git::ValidateGitRemoteResponse> {
    using R = git::ValidateGitRemoteResponse;
    static constexpr std::string_view type_name = "ValidateGitRemoteResponse";
    // The verdict is under "valid" instead of "success"; the error keys match those of fetch, pull
    // and push.
    static constexpr auto fields = record::fields(
        field("valid", &R::valid), field("error_type", &R::error_type, omit_if_absent),
        field("message", &R::message, omit_if_absent), field("raw_error", &R::raw_error, omit_if_absent));
};
template <>
struct Schema<git::GitRemote> {
    using R = git::GitRemote;
    static constexpr std::string_view type_name = "GitRemote";
    // Nested in RemotesAnswer, one record for each name and URL pair.
    static constexpr auto fields = record::fields(field("name", &R::name), field("url", &R::url));
};
template <>
struct Schema<routes::git::remote::RemotesAnswer> {
    static constexpr std::string_view type_name = "RemotesAnswer";
    static constexpr auto fields = record::fields(field("remotes", &routes::git::remote::RemotesAnswer::remotes));
};
template <>
struct Schema<routes::git::submodules::SubmoduleDiff> {
    using R = routes::git::submodules::SubmoduleDiff;
    static constexpr std::string_view type_name = "SubmoduleDiff";
    // Neither hash is marked omit_if_absent, unlike the optional keys of the other records, so a
    // missing side is not dropped from the object.
    static constexpr auto fields = record::fields(field("oldHash", &R::oldHash), field("newHash", &R::newHash));
};

}  // namespace kestrova::record

namespace kestrova::routes::git {

// A declared answer with status 200.
template <class T>
http::Response history_answer(const T& value);

}  // namespace kestrova::routes::git

namespace kestrova::routes::git {

// A JSON array of declared records with status 200.
template <class T>
http::Response history_list_answer(const std::vector<T>& values);

}  // namespace kestrova::routes::git
