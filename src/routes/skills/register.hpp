#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/skills/skills_routes.hpp"

namespace kestrova::routes::skills {

// The skill routes in their place of the route table: skills, skill-content
// (GET, PUT) and skill (DELETE).
void add_skills_routes(http::Router& router, std::shared_ptr<const SkillsContext> ctx);

}  // namespace kestrova::routes::skills
