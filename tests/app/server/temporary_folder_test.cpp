/*
 * Runs the server as its own process once for each of five TMPDIR values and sends it the two
 * kinds of request that need scratch space. Each round creates a project over HTTP, uploads a file
 * into it and then posts a chunked body through the forwarding path to an echo service. The echo
 * service and the project folder are made once and shared by the rounds, while the server process
 * is new each time.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/echo_body.hpp"
#include "support/http_client.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

using nlohmann::json;

// A multipart upload of one file, `name`, into the project.
HttpRequest upload_request(const std::string& project_id, const std::string& name, const std::string& content) {
    // The header carries this text as it stands, and each delimiter in the body puts two more
    // dashes before it. It must not occur in the content, or the part would end early.
    const std::string boundary = "----kestrova-tmpdir-boundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" + name + "\r\n";
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
            content + "\r\n";
    // The two dashes after the boundary mark the end of the whole form, not the start of another
    // part.
    body += "--" + boundary + "--\r\n";
    return {"POST",
            "/api/projects/" + project_id + "/upload-files",
            {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
            body};
}

// A chunked POST through /fw/ to `port`, in chunks of 64 KiB; the answer as it came.
std::string forward_chunked(std::uint16_t server_port, std::uint16_t target_port, std::size_t size) {
    RawConnection browser(server_port);
    browser.send("POST /fw/" + std::to_string(target_port) +
                 "/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    const std::string chunk(64 * 1024, 'b');
    char size_line[32];
    // Chunk sizes are written in hexadecimal, so 65536 bytes become "10000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    // Only whole chunks are sent, so a size that is not a multiple of 64 KiB is rounded up. The 2
    // MiB used below is exactly 32 chunks.
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) browser.send(size_line + chunk + "\r\n");
    browser.send("0\r\n\r\n");
    // Reading to the end of the connection works because the request asks for Connection: close.
    browser.read_until_closed();
    return browser.received();
}

// Whatever TMPDIR holds, the server starts, and what needs a temporary
// folder (an upload's scratch folder, a chunked body held in a file) uses
// TMPDIR when it names an absolute folder, else /tmp.
TEST(ServerBinary, ServesWithWhateverTmpdirHolds) {
    TempDir usable, work;
    write_file(work / "a-file", "not a folder");
    std::filesystem::create_directories(work / "relative");
    const std::string relative = std::filesystem::relative(work / "relative").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an absolute folder", usable.path().string()},
        {"no such folder", "/no/such/folder"},
        {"a file", (work / "a-file").string()},
        {"a relative folder", relative},
        {"empty", ""},
    };
    TestServer target(echo_body());
    std::filesystem::create_directories(work / "project");
    for (const auto& [name, tmpdir] : cases) {
        SCOPED_TRACE(name);
        ServerProcess server({{}, {{"TMPDIR", tmpdir}}, std::nullopt});
        HttpClient client(server.port());
        auto created = client.send(
            json_request("POST", "/api/projects", json{{"path", (work / "project").string()}}.dump()));
        ASSERT_EQ(created.status, 201u) << created.body;
        const auto id = json::parse(created.body)["id"].get<std::string>();

        const auto uploaded = client.send(upload_request(id, name + ".txt", "uploaded"));
        EXPECT_EQ(uploaded.status, 200u) << uploaded.body;
        // The file name comes from the case, so a file left in the shared project folder by an
        // earlier round cannot satisfy this check.
        EXPECT_EQ(read_file(work / "project" / (name + ".txt")), "uploaded");

        const std::size_t past_memory = 2 * 1024 * 1024;
        const auto answer = forward_chunked(server.port(), target.port(), past_memory);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
        // The echo service reports how many bytes reached it, so "got 2097152" shows that no chunk
        // was lost on the way.
        EXPECT_NE(answer.find("got " + std::to_string(past_memory)), std::string::npos) << answer.substr(0, 400);
        // libstdc++ writes "terminate called" when an exception is left uncaught.
        EXPECT_EQ(server.err().find("terminate"), std::string::npos) << server.err();
    }
}

}  // namespace
}  // namespace kestrova::test
