/*
 * Sends one series of DELETE requests for a project's agent to a TestApp and compares status and
 * body as one string. The series has an order: the agent file is written first, the fifth request
 * removes it, and the same request again then finds nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "routes/projects/project_records.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Every answer of the route, refusals included, leaves the shared settings
// handle as it found it: a handler that released it once per call ended the
// server after a few hundred calls.
TEST(AgentDeleteRoute, AnswersEachCaseAndLeavesTheSharedStateAlone) {
    TempDir project;
    auto doc = settings::default_settings();
    doc.projects = {project_record("p1", project.path().string())};
    TestApp app({.document = doc});
    const fs::path agents = project / ".claude" / "agents";
    fs::create_directories(agents);
    // The baseline is read before the first request; each answer is measured against it.
    const long holders = app.state().settings.use_count();

    struct Case {
        std::string target;
        std::string answer;
    };
    // Refusals come first, so they must leave rev.md in place for the 204 to succeed.
    const Case cases[] = {
        {"/api/projects/p1/agent?name=rev", "400 Failed to deserialize query string: missing field `source`"},
        {"/api/projects/p1/agent?source=workspace", "400 Failed to deserialize query string: missing field `name`"},
        {"/api/projects/p1/agent?source=nope&name=rev",
         R"(400 {"error":"Invalid source, must be 'workspace' or 'user'"})"},
        {"/api/projects/none/agent?source=workspace&name=rev", R"(404 {"error":"Project not found"})"},
        {"/api/projects/p1/agent?source=workspace&name=rev", "204 "},
        {"/api/projects/p1/agent?source=workspace&name=rev", R"(404 {"error":"Agent not found"})"},
    };
    // Repeating the series lets a slow drift of the count show up; the file is written anew each
    // round because the round before deleted it.
    for (int round = 0; round < 3; ++round) {
        write_file(agents / "rev.md", "---\ndescription: d\n---");
        for (const auto& c : cases) {
            auto res = app.client().send({"DELETE", c.target, {}, ""});
            EXPECT_EQ(std::to_string(res.status) + " " + res.body, c.answer) << c.target;
            EXPECT_EQ(app.state().settings.use_count(), holders) << c.target;
        }
        EXPECT_FALSE(fs::exists(agents / "rev.md"));
    }
}

}  // namespace
}  // namespace kestrova::test
