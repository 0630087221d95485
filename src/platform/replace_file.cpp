/*
 * Replaces a file by filling a temporary in the same folder and renaming it over the target. The
 * steps run in a fixed order: create, set the mode, write, flush, close, rename. The first one
 * that fails ends the call with its errno, and the temporary is unlinked if it had been created.
 */
#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd.hpp"

namespace kestrova::platform {

std::expected<void, ReplaceFileFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                     const ReplaceFileOptions& options) {
    using Step = ReplaceFileFailure::Step;
    const auto dir = path.parent_path();
    const std::string prefix = options.temporary_prefix.empty() ? path.filename().string() + ".tmp-"
                                                                : options.temporary_prefix;
    std::string temporary = (dir / (prefix + "XXXXXX")).string();
    // mkostemp creates the file with O_EXCL and mode 0600.
    Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out) return std::unexpected(ReplaceFileFailure{Step::create_temporary, errno});
    // `err` is passed by value, so the errno of the failed step is kept even if unlink() changes
    // errno.
    auto fail = [&](Step step, int err) {
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceFileFailure{step, err});
    };
    if (options.mode != 0600 && ::fchmod(out.get(), options.mode) != 0) return fail(Step::create_temporary, errno);
    if (!write_all(out.get(), bytes)) return fail(Step::write_temporary, errno != 0 ? errno : EIO);
    if (::fsync(out.get()) != 0) return fail(Step::write_temporary, errno);
    if (::close(out.release()) != 0) return fail(Step::write_temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(Step::rename, errno);
    // The rename itself reaches the disk with the folder.
    Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place here, so a folder that cannot be flushed is not reported as
    // a failure.
    if (folder) ::fsync(folder.get());
    return {};
}

}  // namespace kestrova::platform
