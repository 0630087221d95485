#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "routes/files/register.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {

// A project folder ("proj" inside a temporary folder, so that "outside" has
// room beside it) served by the files routes under the id "p1".
class FilesApi : public ::testing::Test {
protected:
    FilesApi();

    std::filesystem::path project() const { return tmp_.path() / "proj"; }
    std::filesystem::path outside() const { return tmp_.path(); }
    void write(const std::string& rel, std::string_view content) { write_file(project() / rel, content); }

    HttpResponse get(const std::string& target) { return client_->get(target); }
    HttpResponse send(const std::string& method, const std::string& target, const std::string& json_body);
    HttpResponse upload(const std::string& route, const std::vector<std::pair<std::string, std::string>>& parts);

    static nlohmann::json json(const HttpResponse& r) { return nlohmann::json::parse(r.body); }
    static std::string error_of(const HttpResponse& r);
    static std::string url_encode(std::string_view s);

    routes::files::FilesContext& context() { return *ctx_; }
    std::uint16_t port() const { return server_->port(); }

private:
    TempDir tmp_;
    std::shared_ptr<routes::files::FilesContext> ctx_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;
};

// Runs a program with arguments in `dir`; its exit code.
int run_program(const std::filesystem::path& dir, const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace kestrova::test
