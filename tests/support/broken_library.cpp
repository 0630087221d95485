/*
 * Supplies a table of broken library files, each row pairing a name and the expected refusal text
 * with a function that writes the file. The caller passes a good library and a target path; the
 * cut and wrong-machine rows derive their bytes from the good one, the others ignore it. The table
 * is built on the first call and shared afterwards.
 */
#include "support/broken_library.hpp"

#include <elf.h>
#include <sys/stat.h>

#include <cstddef>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace kestrova::test {

namespace fs = std::filesystem;

namespace {

// A good file no longer than `bytes` would be copied whole, so the cut needs a longer one.
void copy_cut_to(const fs::path& good, const fs::path& at, std::size_t bytes) {
    write_file(at, read_file(good).substr(0, bytes));
}

}  // namespace

const std::vector<BrokenLibrary>& broken_libraries() {
    static const std::vector<BrokenLibrary> cases{
        {"missing", "No such file or directory", [](const fs::path&, const fs::path&) {}},
        {"cut to 4 KiB", "cut short", [](const fs::path& good, const fs::path& at) { copy_cut_to(good, at, 4096); }},
        {"cut after the ELF header", "cut short",
         [](const fs::path& good, const fs::path& at) { copy_cut_to(good, at, sizeof(Elf64_Ehdr)); }},
        {"cut inside the ELF header", "cut short",
         [](const fs::path& good, const fs::path& at) { copy_cut_to(good, at, 20); }},
        {"empty", "not an ELF file", [](const fs::path&, const fs::path& at) { write_file(at, ""); }},
        {"text", "not an ELF file", [](const fs::path&, const fs::path& at) { write_file(at, "INPUT(libc.so.6)\n"); }},
        {"another machine", "not a shared library of this machine",
         [](const fs::path& good, const fs::path& at) {
        std::string bytes = read_file(good);
        // e_machine has two bytes, the low one first in a little-endian file. EM_RISCV (243) fits
        // the low byte, so the high one is cleared.
        bytes[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(EM_RISCV);
        bytes[offsetof(Elf64_Ehdr, e_machine) + 1] = 0;
        write_file(at, bytes);
         }},
        {"FIFO", "not a regular file",
         [](const fs::path&, const fs::path& at) {
        if (::mkfifo(at.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + at.string());
         }},
        {"folder", "not a regular file", [](const fs::path&, const fs::path& at) { fs::create_directory(at); }},
        };
    return cases;
}

}  // namespace kestrova::test
