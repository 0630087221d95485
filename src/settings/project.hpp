/*
 * Holds the stored form of projects and their session tabs, together with the schemas that read
 * and write them as JSON. The two lists are linked by ids alone: a session names its project in
 * `projectId`, and a worktree child names its parent in `parentProjectId`. These structs do not
 * check that the named project exists.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record/schema.hpp"
#include "settings/defaults.hpp"

namespace kestrova::settings {

// One project, or a worktree child project, of the settings list `projects`.
struct SettingsProject {
    std::string id;
    std::string path;
    std::string name;
    std::int32_t sortOrder = 0;
    std::optional<std::string> icon;
    std::string createdAt;
    std::string lastOpened;
    std::optional<std::string> parentProjectId;
    std::optional<std::string> worktreeName;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> projectType;

    // Covers every member, so two copies of one project that differ just in `lastOpened` are
    // unequal. Compare `id` to find the same project.
    friend bool operator==(const SettingsProject&, const SettingsProject&) = default;
};

// One terminal or agent session tab of a project (settings list `sessions`).
struct SettingsSession {
    std::string id;
    std::string projectId;
    std::string title;
    bool customTitle = false;
    std::int32_t tabOrder = 0;
    // Taken from the shared settings defaults, so a session stored without `cliType` reads with
    // that value.
    std::string cliType = default_cli();
    std::optional<std::string> agentId;
    std::optional<std::string> connectionMode;
    std::optional<std::string> acpSessionId;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const SettingsSession&, const SettingsSession&) = default;
};

}  // namespace kestrova::settings

namespace kestrova::record {

// `omit_if_absent` keeps an empty optional out of the written JSON, so a project without a parent
// has no `parentProjectId` key at all.
template <>
struct Schema<settings::SettingsProject> {
    using P = settings::SettingsProject;
    static constexpr std::string_view type_name = "SettingsProject";
    static constexpr auto fields = record::fields(
        field("id", &P::id, required), field("path", &P::path, required), field("name", &P::name, required),
        field("sortOrder", &P::sortOrder), field("icon", &P::icon, no_default, omit_if_absent),
        field("createdAt", &P::createdAt, required), field("lastOpened", &P::lastOpened, required),
        field("parentProjectId", &P::parentProjectId, omit_if_absent),
        field("worktreeName", &P::worktreeName, omit_if_absent), field("status", &P::status, omit_if_absent),
        field("error", &P::error, omit_if_absent), field("projectType", &P::projectType, omit_if_absent));
};

// Ids, title and both timestamps must be present, while `customTitle`, `tabOrder` and `cliType`
// fall back to the member initialisers.
template <>
struct Schema<settings::SettingsSession> {
    using S = settings::SettingsSession;
    static constexpr std::string_view type_name = "SettingsSession";
    static constexpr auto fields = record::fields(
        field("id", &S::id, required), field("projectId", &S::projectId, required), field("title", &S::title, required),
        field("customTitle", &S::customTitle), field("tabOrder", &S::tabOrder), field("cliType", &S::cliType),
        field("agentId", &S::agentId, no_default, omit_if_absent),
        field("connectionMode", &S::connectionMode, no_default, omit_if_absent),
        field("acpSessionId", &S::acpSessionId, no_default, omit_if_absent),
        field("createdAt", &S::createdAt, required), field("updatedAt", &S::updatedAt, required));
};

}  // namespace kestrova::record
