#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

// The skill routes: list, read, write and delete the skills of a project's
// and the user's scope. Failures are the error object {"error": ...}.
namespace kestrova::routes::skills {

struct SkillsContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // The base folder of the "user" scope.
    std::function<std::filesystem::path()> home_dir;
};

Task<http::Response> list_skills(const SkillsContext& ctx, http::Request& req);
Task<http::Response> read_skill_content(const SkillsContext& ctx, http::Request& req);
Task<http::Response> write_skill_content(const SkillsContext& ctx, http::Request& req);
Task<http::Response> delete_skill(const SkillsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::skills
