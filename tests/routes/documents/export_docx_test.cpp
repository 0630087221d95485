/*
 * Posts export requests for Markdown files in a temporary project and looks into the Word document
 * that comes back. A refusal is checked by its status and JSON error; a success by its headers and
 * by the word/document.xml entry unpacked from the zip in the response body. Tests write their
 * source files to disk before posting, since the request carries just a path and, for diagrams, a
 * list of ready-made images.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "routes/documents/register.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/zip_xml_reader.hpp"

namespace kestrova::test {
namespace {

class ExportDocx : public ::testing::Test {
protected:
    ExportDocx() {
        std::filesystem::create_directories(project());
        auto ctx = std::make_shared<routes::documents::DocumentsContext>();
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

    std::filesystem::path project() const { return tmp_.path() / "proj"; }

    HttpResponse post(const std::string& body, const std::string& id = "p1") {
        HttpRequest req;
        req.method = "POST";
        req.target = "/api/projects/" + id + "/export-docx";
        req.headers = {{"Content-Type", "application/json"}};
        req.body = body;
        return client_->send(req);
    }

    static std::string error_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (j.is_discarded() || !j.contains("error")) return "<no error object: " + r.body + ">";
        return j["error"].get<std::string>();
    }

    // Gives an empty string when the archive has no such entry. The image test still fails then:
    // with a picture expected its size is not found, and without one the diagram's source is not.
    static std::string document_of(const HttpResponse& r) {
        for (const ZipEntry& e : read_zip(r.body)) {
            if (e.name == "word/document.xml") return e.content;
        }
        return {};
    }

    // Names d.md, which the test has to write first.
    static std::string body_with_images(const nlohmann::json& images) {
        return nlohmann::json{{"path", "d.md"}, {"mermaidImages", images}}.dump();
    }

    TempDir tmp_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(ExportDocx, RefusesWhatCannotBeExported) {
    write_file(tmp_.path() / "other/readme.md", "# outside");
    // The byte 0xFF never occurs in UTF-8, so this file exists but cannot be read as text.
    write_file(project() / "bad.md", std::string("\xff\xfe", 2));
    std::filesystem::create_directory_symlink(tmp_.path() / "other", project() / "link");
    struct Case {
        std::string body;
        unsigned status;
        std::string error;
    };
    // A name that is just .md has no extension and is refused like notes. Both readme.md paths
    // lead to a file that exists, so its place outside the project is the reason for the refusal,
    // and the one through link shows that symbolic links are followed before that check.
    const Case cases[] = {
        {R"(["d.md"])", 400, "missing 'path' field"},
        {R"("d.md")", 400, "missing 'path' field"},
        {R"({"path": 3})", 400, "missing 'path' field"},
        {R"({"path": "notes.markdown"})", 400, "only .md files can be exported to docx"},
        {R"({"path": "notes"})", 400, "only .md files can be exported to docx"},
        {R"({"path": ".md"})", 400, "only .md files can be exported to docx"},
        {R"({"path": ""})", 400, "only .md files can be exported to docx"},
        {R"({"path": "../other/readme.md"})", 400, "path is outside project root"},
        {R"({"path": "link/readme.md"})", 400, "path is outside project root"},
        {R"({"path": "missing.md"})", 400, "file does not exist"},
        {R"({"path": "bad.md"})", 400, "failed to read file: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        const HttpResponse r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(error_of(r), c.error) << c.body;
    }
    // The body lacks a path too, so the 404 shows that the project is looked up before the body is
    // judged.
    const HttpResponse unknown = post(R"({"other": 1})", "nope");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(error_of(unknown), "Project not found");
}

TEST_F(ExportDocx, AnswersTheDocumentAsADownload) {
    write_file(project() / "docs/Plan.final.MD", "# Plan\n\nText & more\n");
    // Three spellings of one path: with a slash, with a backslash and absolute. Each gives the
    // same download name, in which just the last extension is replaced, whatever its letter case:
    // Plan.final.MD becomes Plan.final.docx.
    for (const std::string& path : {std::string("docs/Plan.final.MD"), std::string("docs\\Plan.final.MD"),
                                    (project() / "docs/Plan.final.MD").string()}) {
        const HttpResponse r = post(nlohmann::json{{"path", path}}.dump());
        ASSERT_EQ(r.status, 200u) << path << r.body;
        EXPECT_EQ(r.header("content-type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
        EXPECT_EQ(r.header("content-disposition"),
                  "attachment; filename=\"Plan.final.docx\"; filename*=UTF-8''Plan.final.docx");
        const std::string document = document_of(r);
        EXPECT_TRUE(well_formed(document));
        EXPECT_NE(document.find("Text &amp; more"), std::string::npos);
    }
}

TEST_F(ExportDocx, DownloadNameCannotBreakTheHeader) {
    // The quote, CR and LF are dropped from both forms of the name. The accented letter is two
    // bytes in UTF-8, C3 A9, so the plain filename gets two underscores and filename* gets %C3%A9.
    const std::string name = "a\"b\r\nd\xC3\xA9.md";
    write_file(project() / name, "x");
    const HttpResponse r = post(nlohmann::json{{"path", name}}.dump());
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"abd__.docx\"; filename*=UTF-8''abd%C3%A9.docx");
}

TEST_F(ExportDocx, ImageItemsThatCannotBeReadAreSkipped) {
    write_file(project() / "d.md", "```mermaid\ngraph A\n```\n");
    const std::string png = "iVBORw0KGgo=";  // the PNG signature
    struct Case {
        nlohmann::json images;
        bool pictured;
        std::string extent;
    };
    // Sizes are in EMU, 9525 to a pixel. A missing, textual or negative width falls back to 400
    // (400 * 9525 = 3810000), and a missing height to 300. The width of 2^32 + 800 is taken as
    // 800, and 800 by 600 is then scaled down to 624 by 468, which is 5943600 by 4457700. Items
    // are skipped for a data URL prefix, for an index of 1.0, -1 or "0", and for base64 without
    // its padding.
    const Case cases[] = {
        {nlohmann::json::array({{{"index", 0}, {"png", png}}}), true, "cx=\"3810000\" cy=\"2857500\""},
        {nlohmann::json::array({{{"index", 0}, {"png", png}, {"width", "800"}, {"height", 1}}}), true,
         "cx=\"3810000\" cy=\"9525\""},
        {nlohmann::json::array({{{"index", 0}, {"png", png}, {"width", -5}}}), true, "cx=\"3810000\""},
        {nlohmann::json::array({{{"index", 0}, {"png", png}, {"width", 4294967296ull + 800}, {"height", 600}}}), true,
         "cx=\"5943600\" cy=\"4457700\""},
        {nlohmann::json::array({{{"index", 0}, {"png", "data:image/png;base64," + png}}}), false, ""},
        {nlohmann::json::array({{{"index", 1.0}, {"png", png}}}), false, ""},
        {nlohmann::json::array({{{"index", -1}, {"png", png}}}), false, ""},
        {nlohmann::json::array({{{"index", "0"}, {"png", png}}}), false, ""},
        {nlohmann::json::array({{{"index", 0}, {"png", "iVBORw0KGgo"}}}), false, ""},
        {nlohmann::json::array({"not an object"}), false, ""},
        {nlohmann::json::array(), false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        const HttpResponse r = post(body_with_images(c.images));
        ASSERT_EQ(r.status, 200u) << c.images.dump() << r.body;
        const std::string document = document_of(r);
        // A picture takes the place of the diagram's source. A skipped item leaves the source in
        // the document, and the export still succeeds.
        EXPECT_EQ(document.find("graph A") == std::string::npos, c.pictured) << c.images.dump();
        if (c.pictured) {
            EXPECT_NE(document.find(c.extent), std::string::npos) << c.images.dump();
        }
    }
}

}  // namespace
}  // namespace kestrova::test
