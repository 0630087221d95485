#pragma once

// Bodies of the project, directory and search routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::settings {

// POST /api/projects
struct CreateProjectRequest {
    std::string path;
    std::optional<std::string> projectType;
};

// PATCH /api/projects/{id}: `icon` and `projectType` left out, cleared (null) or set.
struct UpdateProjectRequest {
    std::optional<std::string> name;
    record::Tristate<std::string> projectType;
    record::Tristate<std::string> icon;
};

// PATCH /api/projects/reorder
struct ReorderProjectsRequest {
    std::vector<std::string> projectIds;
};

// POST /api/git/clone
struct CloneRequest {
    std::string url;
    std::string path;
    std::string name;
    std::optional<std::string> projectType;
};

// POST /api/directories/create
struct CreateDirectoryRequest {
    std::string parent;
    std::string name;
};

// POST /api/validate-path
struct ValidatePathRequest {
    std::string path;
};

// POST /api/open-project-from-path
struct OpenProjectFromPathRequest {
    std::string path;
};

// POST /api/projects/{id}/search-in-path
struct SearchInPathRequest {
    std::string q;
    std::optional<std::string> path;
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;
    std::optional<std::string> fileMask;
    std::uint64_t offset = 0;
    std::uint64_t limit = 200;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::CreateProjectRequest> {
    using R = settings::CreateProjectRequest;
    static constexpr std::string_view type_name = "CreateProjectRequest";
    static constexpr auto fields = record::fields(field("path", &R::path, required),
                                                  field("projectType", &R::projectType, no_default));
};
template <>
struct Schema<settings::UpdateProjectRequest> {
    using R = settings::UpdateProjectRequest;
    static constexpr std::string_view type_name = "UpdateProjectRequest";
    static constexpr auto fields = record::fields(field("name", &R::name, no_default),
                                                  field("projectType", &R::projectType), field("icon", &R::icon));
};
template <>
struct Schema<settings::ReorderProjectsRequest> {
    static constexpr std::string_view type_name = "ReorderProjectsRequest";
    static constexpr auto fields = record::fields(
        field("projectIds", &settings::ReorderProjectsRequest::projectIds, required));
};
template <>
struct Schema<settings::CloneRequest> {
    using R = settings::CloneRequest;
    static constexpr std::string_view type_name = "CloneRequest";
    static constexpr auto fields = record::fields(field("url", &R::url, required), field("path", &R::path, required),
                                                  field("name", &R::name, required),
                                                  field("projectType", &R::projectType, no_default));
};
template <>
struct Schema<settings::CreateDirectoryRequest> {
    using R = settings::CreateDirectoryRequest;
    static constexpr std::string_view type_name = "CreateDirectoryRequest";
    static constexpr auto fields = record::fields(field("parent", &R::parent, required),
                                                  field("name", &R::name, required));
};
template <>
struct Schema<settings::ValidatePathRequest> {
    static constexpr std::string_view type_name = "ValidatePathRequest";
    static constexpr auto fields = record::fields(field("path", &settings::ValidatePathRequest::path, required));
};
template <>
struct Schema<settings::OpenProjectFromPathRequest> {
    static constexpr std::string_view type_name = "OpenProjectFromPathRequest";
    static constexpr auto fields = record::fields(field("path", &settings::OpenProjectFromPathRequest::path, required));
};
template <>
struct Schema<settings::SearchInPathRequest> {
    using R = settings::SearchInPathRequest;
    static constexpr std::string_view type_name = "SearchInPathRequest";
    static constexpr auto fields = record::fields(field("q", &R::q, required), field("path", &R::path),
                                                  field("caseSensitive", &R::caseSensitive), field("regex", &R::regex),
                                                  field("wholeWord", &R::wholeWord), field("fileMask", &R::fileMask),
                                                  field("offset", &R::offset), field("limit", &R::limit));
};

}  // namespace kestrova::record
