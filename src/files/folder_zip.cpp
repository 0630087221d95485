#include "files/folder_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/project_walk.hpp"
#include "files/resolve.hpp"
#include "platform/fd.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

std::expected<FolderArchive, FileError> plan_folder_zip(std::string_view project, std::string_view folder) {
    auto resolved = resolve_existing_path(project, folder);
    if (!resolved) return std::unexpected(resolved.error());
    struct stat st{};
    if (::stat(resolved->target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(FileError{400, "Path is not a directory"});

    FolderArchive plan;
    auto last = resolved->target.filename();
    plan.download_name = last.empty() ? "project" : text::to_lossy_utf8(last.native());
    walk_project(resolved->target, WalkOptions{true, true}, [&](const WalkEntry& e) {
        if (e.is_dir || !text::is_valid_utf8(e.rel)) return;
        fs::path file = e.full;
        if (e.is_link) {
            // A link is packed as the file it leads to, but never from outside the project.
            std::error_code ec;
            file = fs::canonical(e.full, ec);
            if (ec || !is_within(file, resolved->root)) return;
        }
        struct stat target{};
        if (::stat(file.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return;
        std::string name(e.rel);
        std::replace(name.begin(), name.end(), '\\', '/');
        plan.files.push_back({std::move(name), std::move(file)});
    });
    if (plan.files.empty()) return std::unexpected(FileError{404, "Folder is empty or contains only ignored files"});
    return plan;
}

std::error_code write_folder_zip(const FolderArchive& plan, const ZipWriter::Sink& sink, std::time_t stamp) {
    ZipWriter writer(sink, stamp);
    for (const auto& f : plan.files) {
        platform::Fd fd(::open(f.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            if (errno == ENOENT) continue;
            return {errno, std::system_category()};
        }
        struct stat st{};
        ::fstat(fd.get(), &st);
        if (auto ec = writer.add_file(f.entry_name, fd.get(), static_cast<std::uint64_t>(st.st_size),
                                      static_cast<std::uint32_t>(st.st_mode & 0777)))
            return ec;
    }
    return writer.finish();
}

}  // namespace kestrova::files
