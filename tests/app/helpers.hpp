#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {

// A shell script standing in for a program the code under test runs.
inline void write_script(const std::filesystem::path& p, const std::string& text) {
    write_file(p, text);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

}  // namespace kestrova::test
