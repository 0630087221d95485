/*
 * Loads shared libraries by loader name or from a file, looks up their symbols and unloads them on
 * destruction. A file is opened first, its ELF headers are checked through that descriptor, and
 * the loader is then given the descriptor's /proc name, so it opens the very file that was
 * checked. The descriptor stays with the library because the loader may remember that name for as
 * long as the library is loaded.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "util/os_error.hpp"

namespace kestrova::platform {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr ElfW(Half) native_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) native_machine = EM_AARCH64;
#else
#error "no ELF machine number for this build's target"
#endif
constexpr unsigned char native_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char native_data = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
constexpr std::string_view cut_short = "cut short: it ends before its segments do";

// dlerror() clears the message it returns, so it is called once and its answer kept. The fallback
// serves when the loader left no message.
PlatformError loader_error(std::string fallback) {
    const char* why = ::dlerror();
    return {PlatformError::Kind::library, why ? std::string(why) : std::move(fallback)};
}

PlatformError library_file_error(const fs::path& file, std::string_view why) {
    return {PlatformError::Kind::library, file.string() + ": " + std::string(why)};
}

// Up to `size` bytes at `offset`; how many the file held.
std::size_t read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // The end of the file and a read error both stop the loop; callers see either as a short
        // count.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool lies_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // Subtracting avoids a sum that could wrap. With size 100 and offset 90, a length of 20 fails
    // because only 10 bytes remain. A length of 2^64 - 1 fails too, though offset plus length
    // would wrap to 89 and seem to fit.
    return offset <= size && length <= size - offset;
}

// Why the loader could not map the file as a library of this process without
// touching bytes the file does not hold; nothing when it can.
std::optional<std::string_view> unmappable(int fd, std::uint64_t size) {
    ElfW(Ehdr) header{};
    const std::size_t got = read_at(fd, &header, sizeof header, 0);
    // An empty file ends here, while one that has the magic but not the whole header is reported
    // as cut short.
    if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (got < sizeof header) return cut_short;
    // The entry size must match because the table is read below straight into an array of this
    // build's program headers.
    if (header.e_ident[EI_CLASS] != native_class || header.e_ident[EI_DATA] != native_data ||
        header.e_machine != native_machine || header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)))
        return "not a shared library of this machine";
    // e_phnum has 16 bits, so the 64-bit product cannot overflow and the table stays small.
    const std::uint64_t table_bytes = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!lies_within(header.e_phoff, table_bytes, size)) return cut_short;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (read_at(fd, segments.data(), table_bytes, header.e_phoff) != table_bytes) return cut_short;
    // Only p_filesz has to lie in the file; memory a segment wants beyond that is filled with
    // zeros.
    for (const auto& segment : segments)
        if (segment.p_type == PT_LOAD && !lies_within(segment.p_offset, segment.p_filesz, size)) return cut_short;
    return std::nullopt;
}

std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The loader's text names the descriptor; the reader wants the file.
PlatformError named_for(PlatformError error, const std::string& by_descriptor, const fs::path& file) {
    // For example, "/proc/self/fd/7: undefined symbol" becomes the library's path followed by ":
    // undefined symbol".
    if (error.detail.starts_with(by_descriptor)) error.detail.replace(0, by_descriptor.size(), file.string());
    return error;
}

}  // namespace

std::expected<SharedLibrary, PlatformError> SharedLibrary::open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error(std::string(name) + " could not be loaded"));
    // The empty Fd marks a library opened by name; the destructor then stops after dlclose().
    return SharedLibrary(handle, Fd());
}

std::expected<SharedLibrary, PlatformError> SharedLibrary::open_file(const fs::path& file) {
    // Without O_NONBLOCK a FIFO's open waits for a writer: inside the loader
    // that wait would hold the lock every thread's first use of thread-local
    // storage takes.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(library_file_error(file, util::os_error_text(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(library_file_error(file, util::os_error_text(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(library_file_error(file, "not a regular file"));
    if (auto why = unmappable(fd.get(), static_cast<std::uint64_t>(info.st_size)))
        return std::unexpected(library_file_error(file, *why));
    // Going by the path again could reach another file if it was replaced since the check.
    const std::string by_descriptor = descriptor_name(fd.get());
    void* handle = ::dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return std::unexpected(named_for(loader_error(file.string() + " could not be loaded"), by_descriptor, file));
    return SharedLibrary(handle, std::move(fd));
}

SharedLibrary::~SharedLibrary() {
    if (!handle_) return;
    ::dlclose(handle_);
    if (!name_fd_) return;
    // Still loaded (another owner holds it, or it cannot be unloaded): the name stays its own.
    if (void* still = ::dlopen(descriptor_name(name_fd_.get()).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(still);
        // Gives up the descriptor without closing it, so its number stays taken. Otherwise a later
        // open_file() could get the same number, and the loader would take its name for the
        // library still loaded.
        name_fd_.release();
    }
}

// Clearing dlerror() first keeps an older message out of this result. A symbol whose address is
// null counts as not found, and the fallback text then applies.
std::expected<void*, PlatformError> SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* found = ::dlsym(handle_, name);
    if (!found) return std::unexpected(loader_error(std::string(name) + " not found"));
    return found;
}

}  // namespace kestrova::platform
