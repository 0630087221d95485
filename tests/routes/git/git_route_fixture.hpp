#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/git_repo.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {

using Json = nlohmann::ordered_json;

// The server in the process over a settings document with the project "p1",
// a fresh repository on "main" with one commit of a.txt.
class GitRouteTest : public ::testing::Test {
protected:
    GitRouteTest();

    // GET or POST (JSON body) under /api/projects/p1/git/.
    HttpResponse get(const std::string& route_and_query);
    HttpResponse post(const std::string& route_and_query, const std::string& body = "{}");
    // The answer's body as JSON, checking the status first.
    Json json_of(const HttpResponse& res, unsigned status = 200);

    // Writes a file in the repository, making its folders.
    void write(const std::string& name, std::string_view content);
    std::string read(const std::string& name) const;
    std::string run(const std::vector<std::string>& args) { return git(repo_, args); }

    TempDir tmp_;
    std::filesystem::path repo_;
    std::optional<TestApp> app_;
};

// A query value with the characters a URL needs escaped.
std::string url_encode(std::string_view text);

}  // namespace kestrova::test
