#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git/write_lock.hpp"
#include "routes/git/git_context.hpp"
#include "support/git_repo.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::routes::git::test {

using Json = nlohmann::ordered_json;

// The history, remote and submodule routes on a test server, with the
// project "p1" at a fresh repository and every limit at hand.
class HistoryRoutes : public ::testing::Test {
protected:
    HistoryRoutes();
    ~HistoryRoutes() override;

    kestrova::test::HttpResponse get(const std::string& target);
    kestrova::test::HttpResponse post(const std::string& target, const std::string& body);
    Json get_json(const std::string& target);
    Json post_json(const std::string& target, const std::string& body);

    // Commits `name` with `content` at a fixed date `minute` minutes into 2024.
    void commit_at(const std::filesystem::path& repo, int minute, const std::string& name, const std::string& content,
                   const std::string& message);
    // Runs git with author and committer dates fixed at `minute` minutes into 2024.
    std::string git_at(const std::filesystem::path& repo, int minute, const std::vector<std::string>& args);
    std::string head(const std::filesystem::path& repo, const std::string& rev = "HEAD");

    kestrova::test::TempDir tmp_;
    std::filesystem::path repo_;
    std::shared_ptr<kestrova::git::WriteLocks> locks_ = std::make_shared<kestrova::git::WriteLocks>();
    std::shared_ptr<GitContext> ctx_ = std::make_shared<GitContext>();
    std::unique_ptr<kestrova::test::TestServer> server_;
    std::unique_ptr<kestrova::test::HttpClient> client_;
};

}  // namespace kestrova::routes::git::test
