/*
 * Checks the routes that list, complete, validate and create folders against a small tree on disk.
 * The fixture builds that tree inside the TestApp's own folder before each test, and the tests
 * send requests through one shared client. Expected bodies are mostly compared as exact text, so
 * field order and error wording count as part of the answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "routes/projects/project_records.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Keeps the order of the answer, so the tests can check sorting as well as content.
std::vector<std::string> names(const ordered_json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["name"]);
    return out;
}

// The tree has five entries at the top: three visible folders, one hidden folder and one file. The
// mixed case of the names is what tells case-folded order from byte order.
class DirectoryRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "Zeta");
        fs::create_directories(root_ / "alpha/inner");
        // An empty .git folder is enough for Beta to be reported as a repository.
        fs::create_directories(root_ / "Beta/.git");
        fs::create_directories(root_ / ".hidden");
        test::write_file(root_ / "readme.md", "x");
    }
    HttpResponse get(const std::string& target) { return client_.get(target); }

    TestApp app_;
    // Has to stay below app_: members are initialised in the order of declaration, and both this
    // and client_ are made from app_.
    fs::path root_ = app_.dir();
    HttpClient client_ = app_.client();
};

TEST_F(DirectoryRoutes, ListsFoldersFirstInCaseFoldedOrder) {
    auto all = get("/api/directories?include_files=true&path=" + url_encode(root_.string()));
    ASSERT_EQ(all.status, 200u) << all.body;
    auto entries = json_of(all);
    // Byte order would put Beta and Zeta before alpha. readme.md comes last although r sorts
    // before z, because files follow the folders, and .hidden is left out.
    EXPECT_THAT(names(entries), ElementsAre("alpha", "Beta", "Zeta", "readme.md"));
    // Beta holds nothing but .git, and has_children is still true.
    EXPECT_EQ(entries[1].dump(), ordered_json({{"name", "Beta"},
                                               {"path", (root_ / "Beta").string()},
                                               {"has_children", true},
                                               {"is_dir", true},
                                               {"is_git_repo", true}})
                                     .dump());
    EXPECT_EQ(entries[3]["is_dir"], false);
    EXPECT_THAT(names(json_of(get("/api/directories?path=" + url_encode(root_.string())))),
                ElementsAre("alpha", "Beta", "Zeta"));

    // Without a path the listing answers with the root alone, the same body as the drives route,
    // even when files are asked for.
    auto drives = R"([{"name":"/","path":"/","has_children":true,"is_dir":true,"is_git_repo":false}])";
    EXPECT_EQ(get("/api/directories?include_files=true").body, drives);
    EXPECT_EQ(get("/api/directories/drives").body, drives);
}

TEST_F(DirectoryRoutes, RefusesWhatCannotBeListed) {
    struct Case {
        std::string query;
        unsigned status;
        std::string body;
    };
    std::string not_a_dir = R"({"error":"Path does not exist or is not a directory"})";
    // An empty path is refused, unlike an absent one. The %00 case appends a NUL to a folder that
    // exists, so a path cut off at the NUL would wrongly be listed. Errors in the query itself
    // come back as plain text, the others as JSON.
    std::vector<Case> cases = {
        {"path=", 400, not_a_dir},
        {"path=" + url_encode((root_ / "readme.md").string()), 400, not_a_dir},
        {"path=" + url_encode((root_ / "missing").string()), 400, not_a_dir},
        {"path=" + url_encode(root_.string()) + "%00", 400, not_a_dir},
        {"path=%2F&include_files=1", 400,
         "Failed to deserialize query string: provided string was not `true` or `false`"},
        {"path=%2F&path=%2Ftmp", 400, "Failed to deserialize query string: duplicate field `path`"},
    };
    for (const auto& c : cases) {
        auto res = get("/api/directories?" + c.query);
        EXPECT_EQ(res.status, c.status) << c.query;
        EXPECT_EQ(res.body, c.body) << c.query;
    }
    // Root may read a folder whatever its mode, so the 403 can only be seen as another user.
    if (::geteuid() != 0) {
        fs::create_directories(root_ / "locked");
        fs::permissions(root_ / "locked", fs::perms::none);
        auto locked = get("/api/directories?path=" + url_encode((root_ / "locked").string()));
        EXPECT_EQ(locked.status, 403u);
        // The raw string needs the delimiter j, because the text itself contains a bracket
        // followed by a quote.
        EXPECT_EQ(locked.body, R"j({"error":"Permission denied (os error 13)"})j");
    }
}

TEST_F(DirectoryRoutes, HomeCompletionAndPathCheck) {
    EXPECT_EQ(get("/api/directories/home").body, ordered_json({{"path", std::getenv("HOME")}}).dump());

    // Completion offers hidden folders too.
    EXPECT_THAT(names(json_of(get("/api/complete-path?prefix=" + url_encode(root_.string() + "/")))),
                ElementsAre(".hidden", "alpha", "Beta", "Zeta"));
    // The part after the last slash is matched without regard to case: "b" finds Beta.
    EXPECT_THAT(names(json_of(get("/api/complete-path?prefix=" + url_encode(root_.string() + "/b")))),
                ElementsAre("Beta"));
    auto missing = get("/api/complete-path");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `prefix`");

    auto check = [&](const std::string& path) {
        return client_.send(json_request("POST", "/api/validate-path", ordered_json{{"path", path}}.dump())).body;
    };
    // A trailing slash does not empty the name. The root has no name, so the field is left out
    // there, and a plain file is answered with valid false instead of an error status.
    EXPECT_EQ(check((root_ / "alpha").string() + "/"), R"({"valid":true,"name":"alpha"})");
    EXPECT_EQ(check("/"), R"({"valid":true})");
    EXPECT_EQ(check((root_ / "readme.md").string()), R"({"valid":false})");
    // A field missing from a JSON body gives 422, while one missing from the query gives 400.
    EXPECT_EQ(client_.send(json_request("POST", "/api/validate-path", "{}")).status, 422u);
}

TEST_F(DirectoryRoutes, CreatesOneCheckedFolder) {
    auto create = [&](const std::string& parent, const std::string& name) {
        return client_.send(
            json_request("POST", "/api/directories/create", ordered_json{{"parent", parent}, {"name", name}}.dump()));
    };
    // The parent comes back in canonical form, without "alpha/..", and the name loses its outer
    // blanks and tab but keeps the one inside.
    auto made = create(root_.string() + "/alpha/../alpha", "  new one \t");
    ASSERT_EQ(made.status, 200u) << made.body;
    EXPECT_EQ(made.body, ordered_json({{"name", "new one"},
                                       {"path", fs::canonical(root_ / "alpha").string() + "/new one"},
                                       {"has_children", false},
                                       {"is_dir", true},
                                       {"is_git_repo", false}})
                             .dump());
    EXPECT_TRUE(fs::is_directory(root_ / "alpha/new one"));

    struct Case {
        std::string parent;
        std::string name;
        unsigned status;
        std::string error;
    };
    // The NUL case passes its length, as the literal would otherwise end after "a". A file in the
    // way gives 409 just as a folder does. 300 characters exceed the usual limit of 255 bytes for
    // a name, and that error from the system is answered with 500.
    std::vector<Case> cases = {
        {root_.string(), "", 400, "Invalid directory name"},
        {root_.string(), "   ", 400, "Invalid directory name"},
        {root_.string(), ".", 400, "Invalid directory name"},
        {root_.string(), "..", 400, "Invalid directory name"},
        {root_.string(), "a/b", 400, "Invalid directory name"},
        {root_.string(), "a\\b", 400, "Invalid directory name"},
        {root_.string(), std::string("a\0b", 3), 400, "Invalid directory name"},
        {root_.string(), "Zeta", 409, "Directory already exists"},
        {root_.string(), "readme.md", 409, "Directory already exists"},
        {(root_ / "missing").string(), "x", 400, "Parent directory does not exist"},
        {(root_ / "readme.md").string(), "x", 400, "Parent directory does not exist"},
        {root_.string(), std::string(300, 'n'), 500, "File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        auto res = create(c.parent, c.name);
        EXPECT_EQ(res.status, c.status) << c.name;
        EXPECT_EQ(json_of(res)["error"], c.error) << c.name;
    }
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++count;
    // Zeta, alpha, Beta, .hidden and readme.md. "new one" lies inside alpha, so it is not counted.
    EXPECT_EQ(count, 5u) << "nothing else was created";
}

}  // namespace
}  // namespace kestrova::test
