/*
 * Binds the skill handlers to one shared context and puts them under a common project prefix,
 * whose id segment the handlers read back.
 */
#include "routes/skills/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::skills {

void add_skills_routes(http::Router& r, std::shared_ptr<const SkillsContext> ctx) {
    const auto bind = with_context(ctx);
    const std::string p = "/api/projects/{id}/";
    r.route(p + "skills").get(bind(list_skills));
    r.route(p + "skill-content").get(bind(read_skill_content)).put(bind(write_skill_content));
    r.route(p + "skill").del(bind(delete_skill));
}

}  // namespace kestrova::routes::skills
