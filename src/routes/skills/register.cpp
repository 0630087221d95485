#include "routes/skills/register.hpp"

namespace kestrova::routes::skills {

void add_skills_routes(http::Router& r, std::shared_ptr<const SkillsContext> ctx) {
    using Route = Task<http::Response> (*)(const SkillsContext&, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
    const std::string p = "/api/projects/{id}/";
    r.route(p + "skills").get(bind(list_skills));
    r.route(p + "skill-content").get(bind(read_skill_content)).put(bind(write_skill_content));
    r.route(p + "skill").del(bind(delete_skill));
}

}  // namespace kestrova::routes::skills
