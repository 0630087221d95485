#include "platform/module.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "db/driver/mongo_module.hpp"
#include "db/driver/postgres_module.hpp"
#include "db/ssh_tunnel/ssh_module.hpp"
#include "git/libgit2.hpp"
#include "platform/archive_reader.hpp"
#include "platform/curl_library.hpp"
#include "platform/secret_service.hpp"
#include "platform/shared_library.hpp"
#include "support/broken_library.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::platform {
namespace {

// Each module is built where the loader looks, and every call it makes into
// the server resolves in this process.
TEST(Modules, EveryModuleLoadsAndAnswersItsInterface) {
    auto loads = [](auto loaded, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_NE(*loaded, nullptr);
    };
    loads(load_module<db::driver::PostgresModule>(), "postgres");
    loads(load_module<db::driver::MongoModule>(), "mongo");
    loads(load_module<db::ssh_tunnel::SshModule>(), "ssh");
    loads(load_module<CurlLibrary>(), "curl");
    loads(load_module<git::Libgit2>(), "git");
    loads(load_module<ArchiveModule>(), "archive");
    loads(load_module<SecretServiceModule>(), "secret");
}

// A module missing from its folder, or another module's file in its place:
// the caller gets an error that names the package to install, the log one
// line, and the next call tries again.
TEST(Modules, AModuleThatCannotBeLoadedIsAnErrorNamingItsPackageLoggedOnce) {
    const auto built = module_folder();
    test::TempDir folder;
    test::ScopedEnv env("KESTROVA_MODULE_DIR", folder.path().string());
    test::LogCapture log("error");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto loaded = load_module<ArchiveModule>();
        ASSERT_FALSE(loaded);
        const auto text = loaded.error().message();
        EXPECT_EQ(loaded.error().kind, PlatformError::Kind::module_unavailable);
        EXPECT_NE(text.find("kestrova-archive.so"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("; install the Debian package libarchive13")) << text;
    }
    auto read = open_archive(folder.path() / "upload.zip", ArchiveFormat::zip);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, PlatformError::Kind::module_unavailable);
    EXPECT_NE(read.error().message().find("libarchive13"), std::string::npos) << read.error().message();
    EXPECT_EQ(log.count("libarchive13"), 1u);

    std::filesystem::copy_file(built / "kestrova-curl.so", folder.path() / "kestrova-archive.so");
    auto other = load_module<ArchiveModule>();
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().message().find("is of another build"), std::string::npos) << other.error().message();
}

// A file the loader would map past its end (and the process die of SIGBUS), or
// whose open would wait (a FIFO), is refused before the loader sees it.
TEST(Modules, ALibraryFileTheLoaderCannotMapIsRefusedUnloaded) {
    const auto good = module_folder() / "kestrova-archive.so";
    test::TempDir folder;
    const auto file = folder.path() / "kestrova-archive.so";
    for (const auto& broken : test::broken_libraries()) {
        SCOPED_TRACE(broken.name);
        std::filesystem::remove_all(file);
        broken.make(good, file);
        auto opened = SharedLibrary::open_file(file);
        ASSERT_FALSE(opened);
        const auto text = opened.error().message();
        EXPECT_TRUE(text.starts_with(file.string() + ": " + broken.reason)) << text;
    }
    auto opened = SharedLibrary::open_file(good);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->symbol("kestrova_module"));
}

// The loader knows a library opened through a descriptor by that descriptor's
// name: while the library stays loaded (a second owner holds it here) that
// number must name no other file, or the next open would answer this library.
TEST(Modules, EachLibraryFileOpensAsItselfWhileAnotherStaysLoaded) {
    const auto folder = module_folder();
    std::optional<SharedLibrary> second_owner;
    {
        auto first = SharedLibrary::open_file(folder / "kestrova-git.so");
        auto again = SharedLibrary::open_file(folder / "kestrova-git.so");
        ASSERT_TRUE(first && again);
        second_owner.emplace(std::move(*again));
    }
    auto archive = SharedLibrary::open_file(folder / "kestrova-archive.so");
    ASSERT_TRUE(archive) << archive.error().message();
    using Entry = const void* (*)(const char*, std::size_t);
    auto entry = archive->function<Entry>("kestrova_module");
    ASSERT_TRUE(entry);
    EXPECT_NE((*entry)(ArchiveModule::module.name, sizeof(ArchiveModule)), nullptr);
}

}  // namespace
}  // namespace kestrova::platform
