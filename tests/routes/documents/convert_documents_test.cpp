/*
 * Sends uploads and conversion requests to a server with the document routes, and checks the JSON
 * answers together with the files that land under docs in the project folder. An upload goes from
 * a list of parts through form_of into a multipart body, while a conversion names a file the test
 * has first written to disk. The one known project, p1, is a folder inside a temporary directory,
 * so tests can place files both inside and outside it. Output names depend on what docs already
 * holds, so the order of requests within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "routes/documents/register.hpp"
#include "support/http_client.hpp"
#include "support/office_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

struct Part {
    std::string name;
    std::optional<std::string> file_name;
    std::string content;
};

const std::string boundary = "XyZzy42";

// Ends lines with CRLF, as multipart requires, and writes the closing delimiter even for an empty
// list. The content type is the same for each part, so results can differ only through names and
// contents. Nothing is escaped, so no content may hold the boundary.
std::string form_of(const std::vector<Part>& parts) {
    std::string body;
    for (const Part& p : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.file_name) body += "; filename=\"" + *p.file_name + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

class ConvertDocuments : public ::testing::Test {
protected:
    ConvertDocuments() {
        fs::create_directories(project());
        auto ctx = std::make_shared<routes::documents::DocumentsContext>();
        // The folder is captured by value because the closure outlives this constructor. An
        // unknown id gets the 404 built here as its answer.
        ctx->project_dir =
            [folder = project().string()](std::string id) -> Task<std::expected<std::string, http::Response>> {
            if (id == "p1") co_return folder;
            co_return std::unexpected(http::error(404, "Project not found"));
        };
        http::Router router;
        routes::documents::add_documents_routes(router, ctx);
        server_ = std::make_unique<TestServer>(std::move(router).handler());
        client_ = std::make_unique<HttpClient>(server_->port());
    }

    fs::path project() const { return tmp_.path() / "proj"; }

    HttpResponse upload(const std::vector<Part>& parts, const std::string& id = "p1") {
        HttpRequest req;
        req.method = "POST";
        req.target = "/api/projects/" + id + "/upload-doc";
        req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
        req.body = form_of(parts);
        return client_->send(req);
    }

    HttpResponse convert(const std::string& body, const std::string& id = "p1") {
        return client_->send(json_request("POST", "/api/projects/" + id + "/convert-doc", body));
    }

    // Turns an unexpected body into a readable marker instead of throwing, so the failed check
    // prints what came back.
    static std::string error_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (j.is_discarded() || !j.contains("error")) return "<no error object: " + r.body + ">";
        return j["error"].get<std::string>();
    }

    static std::vector<std::string> files_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (j.is_discarded() || !j.contains("files")) return {"<no files: " + r.body + ">"};
        return j["files"].get<std::vector<std::string>>();
    }

    static std::string docx_with(std::string_view text) {
        return docx_of("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>");
    }

    TempDir tmp_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(ConvertDocuments, UploadConvertsTheFirstFilePart) {
    struct Case {
        std::vector<Part> parts;
        std::vector<std::string> files;
        std::string written;
    };
    // In the first case the part named other is passed over, the first file part wins, and .DOCX
    // is treated as .docx. In the second, a missing file name gives document.txt, and content that
    // begins like a PDF does not change that. The third shows that an empty Markdown file is
    // accepted.
    const Case cases[] = {
        {{{"other", "skip.docx", "ignored"}, {"file", "Report.DOCX", docx_with("first")}, {"file", "b.txt", "second"}},
         {"docs/Report.md"},
         "first\n"},
        {{{"file", std::nullopt, "%PDF but treated as text"}}, {"docs/document.txt"}, "%PDF but treated as text"},
        {{{"file", "notes.md", ""}}, {"docs/notes.md"}, ""},
    };
    for (const Case& c : cases) {
        const HttpResponse r = upload(c.parts);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(files_of(r), c.files);
        EXPECT_EQ(r.body, R"({"files":[")" + c.files.front() + R"("]})");
        EXPECT_EQ(read_file(project() / c.files.front()), c.written);
    }
    EXPECT_FALSE(fs::exists(project() / "docs/b.txt"));
}

TEST_F(ConvertDocuments, UploadRefusals) {
    struct Case {
        std::vector<Part> parts;
        unsigned status;
        std::string error;
    };
    // The field name must match exactly, so File and files do not count. A name without a dot and
    // one that is just .docx both report an empty extension, and .PDF is reported in lower case. A
    // supported type that cannot be converted gives 500 here, while the conversion route answers a
    // zip error with 400.
    const Case cases[] = {
        {{{"File", "a.docx", "x"}, {"files", "a.docx", "x"}}, 400, "missing 'file' field"},
        {{}, 400, "missing 'file' field"},
        {{{"file", "notes", "x"}}, 400, "unsupported file type: ."},
        {{{"file", ".docx", "x"}}, 400, "unsupported file type: ."},
        {{{"file", "scan.PDF", "x"}}, 400, "unsupported file type: .pdf"},
        {{{"file", "empty.docx", ""}}, 500, "zip error: "},
        {{{"file", "budget.xlsx", "not a workbook"}}, 500, "spreadsheet error: Cannot detect file format"},
    };
    for (const Case& c : cases) {
        const HttpResponse r = upload(c.parts);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(error_of(r).starts_with(c.error)) << error_of(r);
    }
    const HttpResponse unknown = upload({{"file", "a.txt", "x"}}, "nope");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(error_of(unknown), "Project not found");

    // Built by hand because form_of always writes the closing delimiter, and this body has to end
    // without it.
    HttpRequest broken;
    broken.method = "POST";
    broken.target = "/api/projects/p1/upload-doc";
    broken.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    broken.body = "--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\ncut off";
    const HttpResponse cut = client_->send(broken);
    EXPECT_EQ(cut.status, 400u);
    EXPECT_EQ(error_of(cut), "Error parsing `multipart/form-data` request");
}

TEST_F(ConvertDocuments, ConvertReadsDocumentsOfTheProject) {
    write_file(project() / "in/Budget.xlsx",
               xlsx_of({{"One", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"}, {"Two", ""}}));
    write_file(project() / "in/letter.docx", docx_with("Dear"));
    // The workbook gives a folder named after it with one file per sheet, even for the empty
    // sheet. The letter is converted twice, first by a path with a backslash and then by its
    // absolute path. The second run yields letter-1.md because letter.md is already there, so
    // these two cases cannot be swapped.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"in/Budget.xlsx", {"docs/Budget/One.md", "docs/Budget/Two.md"}},
        {"in\\letter.docx", {"docs/letter.md"}},
        {(project() / "in/letter.docx").string(), {"docs/letter-1.md"}},
    };
    for (const auto& [path, files] : cases) {
        const HttpResponse r = convert(nlohmann::json{{"path", path}}.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(files_of(r), files);
    }
    // The single cell becomes the header of a table with no rows below it.
    EXPECT_EQ(read_file(project() / "docs/Budget/One.md"), "| 1 |\n| --- |\n");
    EXPECT_EQ(read_file(project() / "docs/letter-1.md"), "Dear\n");
}

TEST_F(ConvertDocuments, ConvertRefusals) {
    write_file(tmp_.path() / "outside/secret.docx", docx_with("secret"));
    write_file(project() / "notes.txt", "x");
    write_file(project() / "broken.docx", "not a zip");
    fs::create_directory_symlink(tmp_.path() / "outside", project() / "link");
    // The cases also fix the order of the checks. Type comes before existence: README.md is not on
    // disk and is still refused for its type. Existence comes before location: the missing file
    // outside the project is reported as missing. Links are resolved, so link/secret.docx counts
    // as outside although its path stays under the project.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"path": 3})", "missing 'path' field"},
        {R"({"path": null})", "missing 'path' field"},
        {R"({})", "missing 'path' field"},
        {R"(["a.docx"])", "missing 'path' field"},
        {R"({"path": ""})", "unsupported file type for conversion: ."},
        {R"({"path": "notes.txt"})", "unsupported file type for conversion: .txt"},
        {R"({"path": "README.md"})", "unsupported file type for conversion: .md"},
        {R"({"path": "../outside/missing.docx"})", "file does not exist"},
        {R"({"path": "../outside/secret.docx"})", "path is outside project root"},
        {R"({"path": "link/secret.docx"})", "path is outside project root"},
        {nlohmann::json{{"path", (tmp_.path() / "outside/secret.docx").string()}}.dump(),
         "path is outside project root"},
        {R"({"path": "broken.docx"})", "zip error: "},
    };
    for (const auto& [body, error] : cases) {
        const HttpResponse r = convert(body);
        EXPECT_EQ(r.status, 400u) << body;
        EXPECT_TRUE(error_of(r).starts_with(error)) << body << ": " << error_of(r);
    }
    // A folder with a fitting name passes the checks on type, existence and location, and fails
    // when it is read.
    fs::create_directories(project() / "folder.docx");
    EXPECT_TRUE(error_of(convert(R"({"path": "folder.docx"})")).starts_with("failed to read file: "));
    // The body is bad as well, so the 404 shows that the project is looked up first.
    const HttpResponse unknown = convert(R"({"path": 3})", "nope");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(error_of(unknown), "Project not found");
}

}  // namespace
}  // namespace kestrova::test
