/*
 * Checks how a client tool archive is downloaded, verified and unpacked. One test calls
 * safe_entry_path directly; the rest share a fixture that has Python write a tarball and a zip
 * with hostile entries, loads both into memory and serves them from a local HTTP server. A test
 * describes an archive with version(), installs it with install_now(), then looks at the returned
 * path or error and at what is left on disk. The cache lives under a temporary XDG_CONFIG_HOME,
 * and a request counter shows whether the network was used.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "db/client_tools/archive.hpp"
#include "db/client_tools/installer.hpp"
#include "platform/run_captured.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::db::client_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two families of archive treat ".." differently. A zip name may step back as long as it stays
// inside, so "a/../b.txt" becomes "b.txt" while "a/../../x.txt" is refused; a tar name with ".."
// is refused even when it would stay inside, as "top/a/../b" shows. Leading slashes and a drive
// prefix are dropped instead of refused.
TEST(SafeEntryPath, NamesStayInsideTheFolder) {
    struct Case {
        std::string name;
        ArchiveKind kind;
        // Empty means the name must be refused. That covers a name with nothing left after
        // cleaning, such as "./", and one with an embedded null byte, which needs the explicit
        // length of 10 to survive construction of the string.
        std::optional<std::string> path;
    } cases[] = {
        {"../x.txt", ArchiveKind::zip, std::nullopt},
        {"a/../b.txt", ArchiveKind::zip, "b.txt"},
        {"a/../../x.txt", ArchiveKind::zip, std::nullopt},
        {"/abs/x.txt", ArchiveKind::zip, "abs/x.txt"},
        {"C:\\abs\\x.txt", ArchiveKind::zip, "abs/x.txt"},
        {"dir\\..\\..\\x", ArchiveKind::zip, std::nullopt},
        {"./bin/./tool", ArchiveKind::zip, "bin/tool"},
        {std::string("ok\0../../x", 10), ArchiveKind::zip, std::nullopt},
        {"top/a/../b", ArchiveKind::tar_gz, std::nullopt},
        {"/etc/passwd", ArchiveKind::tgz, "etc/passwd"},
        {"./top/bin/tool", ArchiveKind::tgz, "top/bin/tool"},
        {"./", ArchiveKind::tgz, std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = safe_entry_path(c.name, c.kind);
        if (!c.path) {
            EXPECT_FALSE(path) << c.name;
        } else {
            // Fatal, because the next line reads through the result.
            ASSERT_TRUE(path) << c.name;
            EXPECT_EQ(path->string(), *c.path) << c.name;
        }
    }
}

// Runs a helper program and returns its standard output. A failed start or a bad exit status is
// recorded as a test failure without stopping the test, and a program that did not start yields an
// empty string.
std::string run(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    auto ran = platform::run_captured_blocking(std::move(spec), 60s, 1 << 24);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_text : "no start");
    return ran ? ran->stdout_text : "";
}

// Archives made by Python's own writers, with the hostile entries a download could hold.
constexpr std::string_view make_archives = R"PY(
import io, sys, tarfile, zipfile
out = sys.argv[1]
def add(tar, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.mode = mode
    info.type = kind
    info.linkname = link
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(out + "/tool.tar.gz", "w:gz") as tar:
    add(tar, "top/bin", kind=tarfile.DIRTYPE, mode=0o755)
    add(tar, "top/bin/mariadb-dump", b"#!/bin/sh\necho dump\n", 0o755)
    add(tar, "top/../escaped.txt", b"x")
    add(tar, "/top/abs.txt", b"abs")
    add(tar, "top/etc-link", kind=tarfile.SYMTYPE, link="/etc")
    add(tar, "top/etc-link/written.txt", b"through the link")
    add(tar, "top/hard", kind=tarfile.LNKTYPE, link="../../outside")
with zipfile.ZipFile(out + "/tool.zip", "w") as z:
    z.writestr("pkg/bin/mongodump", "#!/bin/sh\n")
    z.writestr("../zip-escaped.txt", "x")
    z.writestr("pkg\\win\\style.txt", "w")
    z.writestr("pkg/empty/", "")
)PY";

std::string sha256_of(const fs::path& file) {
    auto line = run({"sha256sum", file.string()});
    // sha256sum prints 64 hex digits before the file name. If the run gave no output, this returns
    // an empty string and does not throw.
    return line.substr(0, 64);
}

// Member order matters here: dir comes before config_home, whose value is built from it, and
// server comes last so that it is destroyed before the files and the counter its handler reads.
class Installer : public testing::Test {
protected:
    Installer() : config_home("XDG_CONFIG_HOME", (dir / "config").string()) {
        fs::create_directories(dir / "served");
        auto script = dir / "make.py";
        test::write_file(script, make_archives);
        run({"python3", script.string(), (dir / "served").string()});
        // Keys are request paths, so tool.zip is stored as "/tool.zip". The map is filled before
        // the server exists, and the handler only looks things up in it.
        for (const auto& entry : fs::directory_iterator(dir / "served"))
            files["/" + entry.path().filename().string()] = test::read_file(entry.path());
        server = std::make_unique<test::TestServer>([this](http::Request& req) -> Task<http::Response> {
            // Counted before the path is examined, so a 404 or an endless answer counts as a
            // request too.
            ++requests;
            if (req.path == "/endless") co_return endless_answer();
            auto it = files.find(req.path);
            if (it == files.end()) co_return http::text(404, "no");
            http::Response answer;
            answer.body = it->second;
            co_return answer;
        });
    }

    // Builds a catalog entry that points at the local server. The tool is mariadb_client whatever
    // the archive holds, and the file name becomes part of the version, so "tool.zip" gives
    // version "1.0-tool.zip".
    CliToolVersion version(std::string file, std::string digest, ArchiveKind kind, std::string binary) {
        CliToolVersion v;
        v.tool = CliTool::mariadb_client;
        v.version = "1.0-" + file;
        v.platform = current_platform();
        v.downloadUrl = "http://127.0.0.1:" + std::to_string(server->port()) + "/" + file;
        v.sha256 = std::move(digest);
        v.binarySubpath = std::move(binary);
        v.archiveKind = kind;
        return v;
    }
    // Plain HTTP has to be allowed because the test server speaks nothing else. The default cap of
    // 2^30 bytes is far above the size of the served archives, so only a test that passes its own
    // cap meets the limit.
    std::expected<fs::path, DbError> install_now(const CliToolVersion& v, std::uint64_t cap = std::uint64_t{1} << 30) {
        InstallOptions options;
        options.allow_plain_http = true;
        options.max_download_bytes = cap;
        return test::run_task([&] { return install(v, options); });
    }

    // Chunks without a length until the client stops reading.
    static http::Response endless_answer() {
        http::StreamBody stream;
        stream.produce = [](http::BodyWriter& out) -> Task<void> {
            // The lambda captures nothing and the chunk is a local of the coroutine, so both stay
            // valid across each suspended write, even after endless_answer has returned.
            const std::string chunk(16 * 1024, 'x');
            while (co_await out.write(chunk)) {
            }
        };
        http::Response answer;
        answer.body = std::move(stream);
        return answer;
    }

    test::TempDir dir;
    test::ScopedEnv config_home;
    std::map<std::string, std::string> files;
    std::atomic<int> requests = 0;
    std::unique_ptr<test::TestServer> server;
};

// Hostile entries do not fail the install. "top/../escaped.txt" is left out, "/top/abs.txt" lands
// inside the folder without its leading slash, and neither the symbolic link nor the hard link is
// made, so writing "top/etc-link/written.txt" cannot reach /etc.
TEST_F(Installer, UnpacksATarballWithoutLeavingTheFolderOrMakingLinks) {
    auto v = version("tool.tar.gz", sha256_of(dir / "served" / "tool.tar.gz"), ArchiveKind::tar_gz,
                     "top/bin/mariadb-dump");
    auto installed = install_now(v);
    ASSERT_TRUE(installed) << installed.error().display();
    const auto folder = install_folder(v);
    EXPECT_EQ(*installed, folder / "top/bin/mariadb-dump");
    // The mask singles out the owner's execute bit, which the tar entry carries in its mode 0755;
    // the other bits are not compared.
    EXPECT_EQ(fs::status(*installed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(test::read_file(folder / "top/abs.txt"), "abs");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
    EXPECT_FALSE(fs::is_symlink(folder / "top/etc-link"));
    EXPECT_FALSE(fs::exists("/etc/written.txt"));
    EXPECT_FALSE(fs::exists(folder / "top/hard"));
    // Nothing half-made stays beside the folder.
    for (const auto& entry : fs::directory_iterator(folder.parent_path()))
        EXPECT_EQ(entry.path(), folder) << entry.path();

    // Installed: answered at once, without the network.
    int before = requests;
    auto again = install_now(v);
    ASSERT_TRUE(again);
    EXPECT_EQ(requests, before);
}

TEST_F(Installer, UnpacksZipArchivesByTheirSafeNames) {
    auto digest = sha256_of(dir / "served" / "tool.zip");
    // An upper-case digest must match as well, so the comparison ignores case. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto v = version("tool.zip", digest, ArchiveKind::zip, "pkg/bin/mongodump");
    auto installed = install_now(v);
    ASSERT_TRUE(installed) << installed.error().display();
    const auto folder = install_folder(v);
    EXPECT_TRUE(fs::is_regular_file(folder / "pkg/bin/mongodump"));
    // The entry was written as "pkg\win\style.txt": backslashes separate folders here too.
    EXPECT_EQ(test::read_file(folder / "pkg/win/style.txt"), "w");
    EXPECT_TRUE(fs::is_directory(folder / "pkg/empty"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "zip-escaped.txt"));
}

// Each case stops at a different stage: digest comparison, missing digest, HTTP status, unpacking.
// The last one gives the zip's true digest but calls it a tarball, so it passes verification and
// fails only in the unpacker.
TEST_F(Installer, RefusalsLeaveNothingInstalled) {
    auto good = sha256_of(dir / "served" / "tool.tar.gz");
    std::string wrong(64, '0');
    struct Case {
        CliToolVersion v;
        std::string error;
    } cases[] = {
        {version("tool.tar.gz", wrong, ArchiveKind::tar_gz, "top/bin/mariadb-dump"),
         "driver error: SHA-256 mismatch: expected " + wrong + ", got " + good},
        {version("tool.tar.gz", "", ArchiveKind::tar_gz, "top/bin/mariadb-dump"),
         "driver error: refusing to install: catalog SHA-256 not staged for this version. Run "
         "scripts/update-cli-tool-hashes to populate hashes."},
        {version("missing.tar.gz", good, ArchiveKind::tar_gz, "top/bin/mariadb-dump"),
         "driver error: download HTTP status: 404 Not Found"},
        {version("tool.zip", sha256_of(dir / "served" / "tool.zip"), ArchiveKind::tar_gz, "x"),
         "driver error: untar: "},
    };
    for (const auto& c : cases) {
        auto installed = install_now(c.v);
        ASSERT_FALSE(installed) << c.v.downloadUrl;
        // Only the start is compared, since the text after "untar: " is not fixed by this test.
        EXPECT_TRUE(installed.error().display().starts_with(c.error)) << installed.error().display();
        EXPECT_FALSE(fs::exists(install_folder(c.v))) << c.v.downloadUrl;
    }
}

TEST_F(Installer, AVersionWithoutADigestIsRefusedBeforeAnythingIsFetched) {
    auto v = version("tool.tar.gz", "", ArchiveKind::tar_gz, "top/bin/mariadb-dump");
    auto installed = install_now(v);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().display(),
              "driver error: refusing to install: catalog SHA-256 not staged for this version. Run "
              "scripts/update-cli-tool-hashes to populate hashes.");
    EXPECT_EQ(requests, 0);
    // Not even the cache folder that would hold the install folder exists, so the digest check
    // comes before any work on disk.
    EXPECT_FALSE(fs::exists(install_folder(v).parent_path()));
}

TEST_F(Installer, AnArchiveLargerThanTheCapIsRefusedWhileItDownloads) {
    const auto good = sha256_of(dir / "served" / "tool.tar.gz");
    const auto size = fs::file_size(dir / "served" / "tool.tar.gz");
    // Told by its length, and found while an answer without a length streams in.
    for (const std::string file : {"tool.tar.gz", "endless"}) {
        auto v = version(file, good, ArchiveKind::tar_gz, "top/bin/mariadb-dump");
        // One byte below the real size is the largest cap that must still refuse the tarball. The
        // same cap stops the endless answer, whose digest is never reached.
        auto installed = install_now(v, size - 1);
        ASSERT_FALSE(installed) << file;
        EXPECT_EQ(installed.error().display(),
                  "driver error: download: the archive is larger than " + std::to_string(size - 1) + " bytes")
            << file;
        EXPECT_FALSE(fs::exists(install_folder(v))) << file;
        // The download had no name: nothing of it stays in the cache.
        EXPECT_TRUE(fs::is_empty(install_folder(v).parent_path())) << file;
    }
    // The cap is inclusive: an archive of exactly that many bytes installs, and the earlier
    // refusal of the same version does not stand in its way.
    auto fits = install_now(version("tool.tar.gz", good, ArchiveKind::tar_gz, "top/bin/mariadb-dump"), size);
    EXPECT_TRUE(fits) << fits.error().display();
}

TEST_F(Installer, RefusesPlainHttpUnlessAllowed) {
    auto v = version("tool.tar.gz", sha256_of(dir / "served" / "tool.tar.gz"), ArchiveKind::tar_gz, "top/bin/x");
    // Calls install without options, so the defaults apply. The digest is correct, which leaves
    // the plain http address as the reason for the refusal.
    auto installed = test::run_task([&] { return install(v); });
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().display().starts_with("driver error: download: ")) << installed.error().display();
}

}  // namespace
}  // namespace kestrova::db::client_tools
