#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::platform {

// The step of a whole-file replacement that failed, with its errno.
struct ReplaceFileFailure {
    enum class Step { create_temporary, write_temporary, rename };
    Step step = Step::create_temporary;
    int error = 0;
};

struct ReplaceFileOptions {
    mode_t mode = 0600;
    // The temporary's name in the file's folder, before six random letters or
    // digits; empty: "<file name>.tmp-".
    std::string temporary_prefix;
};

// Replaces `path` with `bytes` so that readers see the old file or the whole
// new one, also after a crash: a sibling temporary created exclusively, every
// byte written and flushed to the disk, renamed over `path`, then the folder
// flushed so the rename lasts. A failure removes the temporary. The folder
// must exist.
std::expected<void, ReplaceFileFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                     const ReplaceFileOptions& options = {});

}  // namespace kestrova::platform
