#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

// Real repositories in temporary folders, made with the installed git. Every
// git the tests start, the code under test's included, sees a fixed identity
// and none of the machine's configuration.
namespace kestrova::test {

struct Output {
    int code;
    std::string out;
    std::string err;
};

// Runs git in `dir` with a fixed identity and no user or system config.
Output run_git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// As run_git_in, failing the test on a non-zero exit; answers the output.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A fresh repository on branch "main" (no commit yet).
std::filesystem::path init_repo(const std::filesystem::path& dir);

// Writes, adds and commits one file.
void commit_file(const std::filesystem::path& repo, const std::string& name, std::string_view content,
                 const std::string& message = "change");

// Names in the repository's own config and attributes a command for each
// thing that can make git run one on a read: a file-system monitor, an external
// diff, a text conversion for *.txt, a required filter driver for *.bin and a
// signature check of every commit shown. Each command appends its first
// argument to the file `marker` (and passes its input on).
void name_commands_in_config(const std::filesystem::path& repo, const std::filesystem::path& marker);

// Replaces the branch's newest commit by a copy that carries a signature (one
// no key verifies), as a signed commit from elsewhere would.
void sign_head(const std::filesystem::path& repo);

}  // namespace kestrova::test
