#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// PATH values: ":"-separated folder lists along which programs are looked up.
namespace kestrova::platform {

// The process's PATH as it is now; empty when unset.
std::string process_search_path();

// The folders of a PATH value in order, empty entries included.
std::vector<std::string_view> search_path_entries(std::string_view path_env);

// Whether one of the entries is exactly `folder`.
bool search_path_lists(std::string_view path_env, std::string_view folder);

// `path_env` with "<home>/.local/bin" appended when that folder exists and is
// not listed already.
std::string with_local_bin(std::string_view path_env, const std::filesystem::path& home);

}  // namespace kestrova::platform
