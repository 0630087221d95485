#include "git/status_record.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::git::status {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
void put_optional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

Json change_list(const std::vector<GitFileChange>& changes) {
    Json list = Json::array();
    for (const auto& change : changes) list.push_back(to_json(change));
    return list;
}

}  // namespace

Json to_json(const GitFileChange& change) {
    Json object = Json::object();
    object["path"] = change.path;
    object["status"] = change.status;
    put_optional(object, "oldPath", change.old_path);
    if (change.is_submodule) object["isSubmodule"] = true;
    put_optional(object, "additions", change.additions);
    put_optional(object, "deletions", change.deletions);
    return object;
}

Json to_json(const RebaseProgress& progress) {
    Json object = Json::object();
    object["current"] = progress.current;
    object["total"] = progress.total;
    return object;
}

Json to_json(const SubmoduleSummary& summary) {
    Json object = Json::object();
    object["name"] = summary.name;
    object["path"] = summary.path;
    object["initialized"] = summary.initialized;
    put_optional(object, "branch", summary.branch);
    object["ahead"] = summary.ahead;
    object["behind"] = summary.behind;
    object["changedCount"] = summary.changed_count;
    object["conflictCount"] = summary.conflict_count;
    object["merging"] = summary.merging;
    return object;
}

Json to_json(const GitStatus& status) {
    Json object = Json::object();
    object["isRepo"] = status.is_repo;
    put_optional(object, "branch", status.branch);
    put_optional(object, "upstream", status.upstream);
    object["ahead"] = status.ahead;
    object["behind"] = status.behind;
    object["staged"] = change_list(status.staged);
    object["unstaged"] = change_list(status.unstaged);
    object["untracked"] = change_list(status.untracked);
    object["conflicts"] = change_list(status.conflicts);
    object["ignored"] = change_list(status.ignored);
    object["merging"] = status.merging;
    object["rebasing"] = status.rebasing;
    object["cherryPicking"] = status.cherry_picking;
    object["reverting"] = status.reverting;
    if (status.rebase_progress) object["rebaseProgress"] = to_json(*status.rebase_progress);
    object["detached"] = status.detached;
    put_optional(object, "detachedName", status.detached_name);
    put_optional(object, "mergeTarget", status.merge_target);
    put_optional(object, "rebaseTarget", status.rebase_target);
    Json submodules = Json::array();
    for (const auto& summary : status.submodules) submodules.push_back(to_json(summary));
    object["submodules"] = std::move(submodules);
    object["hooksDetected"] = status.hooks_detected;
    return object;
}

}  // namespace kestrova::git::status
