#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

// Copying an entry of a project, a folder with everything below it, for the
// copy and the cross-device move.
namespace kestrova::files {

enum class LinkCopy {
    // A link that leads to a place inside the project is copied as what it leads
    // to. Left out: links that lead out of the project, into the copy being made,
    // or to a folder being copied or one above it (so the copy always ends).
    follow_inside,
    // Every link is copied as a link, with its target text unchanged.
    keep,
};

// Copies `source` (a file, a link or a folder) to the new entry `destination`,
// never replacing anything there. Each folder is listed before its copy is
// made. Stops at the first error (what was copied stays); an entry that is
// neither file, folder nor link is an error. When `copied` is given, it receives
// every source entry that was copied, each folder after its contents.
std::error_code copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::filesystem::path& root, LinkCopy links,
                          std::vector<std::filesystem::path>* copied = nullptr);

// Removes the entries of `copied` in order: files and links are unlinked,
// folders removed once empty. Whatever appeared meanwhile stays, and so does
// its folder (the error says so).
std::error_code remove_copied(const std::vector<std::filesystem::path>& copied);

}  // namespace kestrova::files
