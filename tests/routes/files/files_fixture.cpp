/*
 * Gives a test a real folder tree, the files routes on a running server, and a client connected to
 * its port, so that HTTP answers can be compared with what is on disk. The constructor wires these
 * in order, since the client needs the server's port. Fixture and routes share one context, which
 * lets a test adjust it while the server runs.
 */
#include "files_fixture.hpp"

#include <chrono>

#include "files/git_status_source.hpp"
#include "git/watch/status_cache.hpp"
#include "platform/run_captured.hpp"

namespace kestrova::test {

FilesApi::FilesApi() {
    std::filesystem::create_directories(project());
    ctx_ = std::make_shared<routes::files::FilesContext>();
    auto folder = project().string();
    // The coroutine reads folder through the stored closure, so the context must outlive a running
    // call.
    ctx_->project_dir = [folder](std::string id) -> Task<std::expected<std::string, http::Response>> {
        if (id == "p1") co_return folder;
        co_return std::unexpected(http::error(404, "Project not found"));
    };
    // The cache is created once with the closure, so requests within one test share it.
    ctx_->git_letters = [cache = std::make_shared<git_watcher::GitStatusCache>()](std::string project,
                                                                                  std::optional<std::string> path) {
        return files::cached_git_letters(*cache, std::move(project), std::move(path));
    };
    ctx_->scratch_dir = tmp_.path();
    http::Router router;
    routes::files::add_files_routes(router, ctx_);
    server_ = std::make_unique<TestServer>(std::move(router).handler());
    client_ = std::make_unique<HttpClient>(server_->port());
}

HttpResponse FilesApi::send(const std::string& method, const std::string& target, const std::string& json_body) {
    HttpRequest req;
    req.method = method;
    req.target = target;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json_body;
    return client_->send(req);
}

HttpResponse FilesApi::upload(const std::string& route, const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string boundary = "----kestrova-test-boundary";
    std::string body;
    // A part named "file" gets a filename and a binary content type. Values go in unescaped, so
    // none may contain the boundary.
    for (const auto& [name, value] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (name == "file") body += "; filename=\"blob\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    HttpRequest req;
    req.method = "POST";
    req.target = "/api/projects/p1/" + route;
    req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    req.body = body;
    return client_->send(req);
}

std::string FilesApi::error_of(const HttpResponse& r) {
    // Parsing without exceptions keeps a non-JSON body from throwing, and the fallback text then
    // shows that body in the failed comparison.
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.contains("error")) return "<no error object: " + r.body + ">";
    return j["error"].get<std::string>();
}

std::string FilesApi::url_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the table index in range: byte 0xC3 gives 12 and 3, hence %C3.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// argv must hold at least the program name. The result is -1 when the run fails or yields no exit
// code; out is written only when there is a result.
int run_program(const std::filesystem::path& dir, const std::vector<std::string>& argv, std::string* out) {
    platform::ProcessSpec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.cwd = dir;
    // Git takes the commit identity from these variables, so commits work without a user
    // configuration.
    spec.env_set = {{"GIT_AUTHOR_NAME", "t"},
                    {"GIT_AUTHOR_EMAIL", "t@t"},
                    {"GIT_COMMITTER_NAME", "t"},
                    {"GIT_COMMITTER_EMAIL", "t@t"},
                    {"LC_ALL", "C.UTF-8"}};
    auto run = platform::run_captured_blocking(std::move(spec), std::chrono::seconds(120), 64u << 20);
    if (!run) return -1;
    if (out) *out = run->stdout_text;
    return run->status.code().value_or(-1);
}

}  // namespace kestrova::test
