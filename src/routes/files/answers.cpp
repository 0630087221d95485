/*
 * Builds the JSON answers of the files handlers by copying or moving results of the file
 * operations into the records that have a schema.
 */
#include "routes/files/answers.hpp"

#include "files/path_search.hpp"
#include "files/tree_listing.hpp"
#include "files/zip_extract.hpp"
#include "record/engine.hpp"

namespace kestrova::routes::files {

namespace {

template <class T>
http::Response ok_json(const T& value) {
    return http::json_text(200, record::to_json_text(value));
}

}  // namespace

http::Response entries_answer(const std::vector<kestrova::files::FileEntry>& entries) {
    std::vector<ListedEntry> listed;
    listed.reserve(entries.size());
    for (const auto& e : entries) {
        // The two empty optionals are has_children and size; the branch below fills just one of
        // them, and the schema omits the other.
        ListedEntry& out = listed.emplace_back(ListedEntry{e.name, e.path, e.is_dir, {}, {}, e.git_status});
        if (e.is_dir)
            out.has_children = e.has_children;
        else
            out.size = e.size;
    }
    return ok_json(listed);
}

http::Response paths_answer(const std::vector<std::string>& paths) { return ok_json(paths); }

http::Response all_paths_answer(kestrova::files::AllPaths paths) {
    // The presence of lists picks the shape of the answer, and matches are then not looked at.
    // Without lists the answer is a "matches" array, even if it is empty.
    if (paths.lists) return ok_json(PathListsAnswer{std::move(paths.lists->files), std::move(paths.lists->dirs)});
    PathMatchesAnswer answer;
    answer.matches.reserve(paths.matches.size());
    for (auto& m : paths.matches)
        answer.matches.push_back({std::move(m.path), std::move(m.name), std::move(m.indices)});
    return ok_json(answer);
}

http::Response upload_conflict_answer(unsigned status, UploadConflict conflict) {
    return http::json_text(status, record::to_json_text(conflict));
}

http::Response uploaded_answer(std::string path) { return ok_json(Uploaded{true, std::move(path)}); }

http::Response zip_uploaded_answer(kestrova::files::upload::ExtractSummary summary) {
    // ok is true whatever the counts say, so a client learns of failed entries from failed and
    // errors.
    return ok_json(ZipUploaded{true, summary.uploaded, summary.skipped, summary.failed, std::move(summary.errors)});
}

}  // namespace kestrova::routes::files
