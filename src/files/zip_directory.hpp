#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Entry names as a ZIP archive stores them. The archive reader turns "\" into
// "/" in names that hold no "/", which would make "top\a.txt" look like a file
// in a folder "top"; these names let the extraction see the separators that
// were written.
namespace kestrova::files::upload {

// The names of the central directory, in the order in which the archive reader
// hands out the entries (by the offset of their local header; an entry that
// shares its offset with an earlier one is left out, as the reader does).
// Empty when the directory cannot be read.
std::vector<std::string> stored_entry_names(const std::filesystem::path& archive);

// `decoded`, a name as the reader gave it, with the separators ("/" or "\") of
// `stored`, the same name as stored, put back. Unchanged when the two do not
// agree on their plain ASCII characters (then they are not the same entry).
std::string with_stored_separators(std::string decoded, std::string_view stored);

}  // namespace kestrova::files::upload
