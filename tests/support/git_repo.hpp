#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Real repositories in temporary folders, made with the installed git.
namespace kestrova::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Output {
    int code;
    std::string out;
    std::string err;
};

// Runs git in `dir` with a fixed identity and no user or system config.
Output run_git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// As run_git_in, failing the test on a non-zero exit; answers the output.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// A fresh repository on branch "main" (no commit yet).
std::filesystem::path init_repo(const std::filesystem::path& dir);

// Writes, adds and commits one file.
void commit_file(const std::filesystem::path& repo, const std::string& name, std::string_view content,
                 const std::string& message = "change");

}  // namespace kestrova::test
