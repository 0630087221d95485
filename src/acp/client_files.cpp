/*
 * Reads and writes text files for the agent, confined to the session folder. Each request is
 * decoded, its path is resolved by resolve_under() into a canonical root and a relative part, and
 * open_beneath() opens that part from the root, with the kernel enforcing the boundary again.
 * Resolving and file access run as two separate jobs on the blocking pool, while decoding, logging
 * and building the answer stay in the coroutine. The helpers return error text, which is logged;
 * the agent sees only a general JSON-RPC error.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "acp/client.hpp"
#include "acp/protocol.hpp"
#include "platform/fd.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::acp {

using jsonrpc::Error;
namespace fs = std::filesystem;

namespace {

// A requested path resolved under the session folder: the folder's canonical
// form and the path relative to it ("." for the folder itself).
struct ResolvedPath {
    fs::path root;
    fs::path relative;
};

// Compares whole path components, not characters: for root /srv/app the path /srv/app2 differs at
// the last component and is outside, while /srv/app/x uses up the root and is inside.
bool within(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// Gives nullopt when the path lies outside the folder or cannot be resolved. For a new file
// /work/sub/a.txt under /work, the parent /work/sub is made canonical and the name appended,
// giving the relative part sub/a.txt. A missing parent is refused, so no folders are created.
std::optional<ResolvedPath> resolve_under(const fs::path& cwd, const fs::path& requested) noexcept {
    std::error_code ec;
    fs::path resolved = fs::canonical(requested, ec);
    if (ec) {
        // A file that does not exist yet resolves through its parent.
        fs::path parent = requested.parent_path();
        if (parent.empty()) return std::nullopt;
        fs::path canonical_parent = fs::canonical(parent, ec);
        if (ec) return std::nullopt;
        resolved = canonical_parent / requested.filename();
    }
    // The root must be canonical as well: a session folder reached through a link would otherwise
    // share no prefix with the resolved path.
    fs::path root = fs::canonical(cwd, ec);
    if (ec || !within(resolved, root)) return std::nullopt;
    fs::path relative = resolved.lexically_relative(root);
    if (relative.empty()) relative = ".";
    return ResolvedPath{std::move(root), std::move(relative)};
}

// Opens the path below the root without letting any link lead out of it, so a
// link swapped in after the check cannot redirect the read or the write.
std::expected<platform::Fd, int> open_beneath(const ResolvedPath& path, int flags, mode_t mode) {
    platform::Fd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(errno);
    open_how how{};
    // O_NONBLOCK keeps the open from hanging on a FIFO without a peer; the callers' fstat() then
    // turns away what is not a regular file.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // openat2() fails with EINVAL when a mode is given without a creating flag.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        // RESOLVE_BENEATH refuses absolute paths, which is why ResolvedPath keeps the part below
        // the root separately.
        fd = static_cast<int>(::syscall(SYS_openat2, root.get(), path.relative.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno);
    return platform::Fd(fd);
}

std::expected<std::string, std::string> read_text_blocking(const ResolvedPath& path, std::uint64_t max_bytes) noexcept {
    auto opened = open_beneath(path, O_RDONLY, 0);
    if (!opened) return std::unexpected(util::os_error_text(opened.error()));
    const platform::Fd file = std::move(*opened);
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // path now names another.
    if (::fstat(file.get(), &st) != 0) return std::unexpected(util::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(util::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(util::os_error_text(EINVAL));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(util::os_error_text(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Counted again while reading, because a file can grow after fstat() and some, as in
        // /proc, report size 0. With a limit of 10, ten bytes pass and eleven fail.
        if (text.size() > max_bytes)
            return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // The text becomes a JSON string, which must be valid UTF-8, so binary files are refused as a
    // whole.
    if (!utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<void, std::string> write_text_blocking(const ResolvedPath& path, const std::string& content) noexcept {
    // O_TRUNC empties an existing file as it is opened, so the content replaces the old text. The
    // mode applies only to a new file and is narrowed by the umask.
    auto opened = open_beneath(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!opened) return std::unexpected(util::os_error_text(opened.error()));
    const platform::Fd file = std::move(*opened);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(util::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(util::os_error_text(EINVAL));
    if (!platform::write_all(file.get(), content)) return std::unexpected(util::os_error_text(errno));
    return {};
}

// The lines [line, line + limit) of the text, split at line feeds.
std::string select_lines(const std::string& text, std::optional<std::uint32_t> line,
                         std::optional<std::uint32_t> limit) {
    if (!line) return text;
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    // A final line feed yields an empty last piece: "a\n" splits into "a" and "", and joining them
    // restores the text exactly.
    for (;;) {
        auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    std::size_t start = *line == 0 ? 0 : *line - 1;
    // A start past the last line gives empty content, not an error.
    if (start >= pieces.size()) return {};
    std::size_t end = limit ? std::min<std::size_t>(start + *limit, pieces.size()) : pieces.size();
    std::string out;
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) out.push_back('\n');
        out.append(pieces[i]);
    }
    return out;
}

}  // namespace

Task<Result> AcpClient::read_text_file(Json params) {
    auto request = protocol::decode_read_text_file(params);
    if (!request) {
        log("[acp-client] read_text_file with bad params: " + request.error(), spdlog::level::warn);
        co_return std::unexpected(Error::invalid_params());
    }
    log("[acp-client] read_text_file called: path=" + request->path, spdlog::level::debug);
    // The job gets its own copies of both paths, so the pool thread does not touch the client.
    auto resolve = [cwd = cwd_, path = fs::path(request->path)]() noexcept { return resolve_under(cwd, path); };
    auto resolved = co_await util::run_blocking(std::move(resolve));
    if (!resolved) co_return std::unexpected(Error::invalid_params());
    auto read = [path = *resolved, max = options_.max_read_bytes]() noexcept { return read_text_blocking(path, max); };
    auto text = co_await util::run_blocking(std::move(read));
    // Read failures, from a missing file to one that is too large, are answered as invalid params.
    if (!text) {
        log("[acp-client] read_text_file IO error: " + text.error(), spdlog::level::warn);
        co_return std::unexpected(Error::invalid_params());
    }
    Json answer = Json::object();
    answer["content"] = select_lines(*text, request->line, request->limit);
    co_return answer;
}

Task<Result> AcpClient::write_text_file(Json params) {
    auto request = protocol::decode_write_text_file(params);
    if (!request) {
        log("[acp-client] write_text_file with bad params: " + request.error(), spdlog::level::warn);
        co_return std::unexpected(Error::invalid_params());
    }
    auto resolve = [cwd = cwd_, path = fs::path(request->path)]() noexcept { return resolve_under(cwd, path); };
    auto resolved = co_await util::run_blocking(std::move(resolve));
    if (!resolved) co_return std::unexpected(Error::invalid_params());
    // The content is moved into the job, which avoids copying a large text; the request no longer
    // holds it afterwards.
    auto write = [path = *resolved, content = std::move(request->content)]() noexcept {
        return write_text_blocking(path, content);
    };
    auto written = co_await util::run_blocking(std::move(write));
    // A failed write is answered as an internal error, unlike a failed read.
    if (!written) {
        log("[acp-client] write_text_file IO error: " + written.error(), spdlog::level::warn);
        co_return std::unexpected(Error::internal_error());
    }
    co_return Json::object();
}

}  // namespace kestrova::acp
