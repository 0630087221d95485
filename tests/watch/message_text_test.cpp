/*
 * Checks the exact JSON text that record::to_json_text gives for file watch messages. A warning, a
 * filled change batch and an empty batch go through one table, each turned into a FileWatchMessage
 * as the table is built. Whole strings are compared, so key order and spacing count as much as the
 * values.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record/api.hpp"
#include "watch/file_change.hpp"

namespace kestrova::watch {
namespace {

// The messages exactly as the file stream sends them.
TEST(FileWatchMessageText, EachKindByteForByte) {
    ChangeBatch batch;
    batch.changes.push_back({.path = "src/a.ts", .parentDir = "src", .name = "a.ts", .size = 7});
    // A file sets size and a folder sets hasChildren; the field left unset gets no key in the
    // text, while an unset parentDir is still written as "".
    batch.changes.push_back({.path = "lib", .name = "lib", .isDir = true, .hasChildren = true});
    // The other two changes leave kind unset and come out as "created".
    batch.changes.push_back({.path = "gone", .name = "gone", .kind = ChangeKind::deleted});
    batch.affected_dirs = {"", "src"};
    batch.modified_paths = {"src/b.ts"};

    const std::vector<std::pair<FileWatchMessage, std::string>> cases{
        {WatchWarning{"Project is on a network filesystem \u2014 using poll mode"},
         "{\"type\":\"watch_warning\",\"data\":{\"message\":\"Project is on a network filesystem \u2014 using poll "
         "mode\"}}"},
        {batch, R"({"type":"entries_changed","data":{"changes":[)"
                R"({"path":"src/a.ts","parentDir":"src","name":"a.ts","kind":"created","isDir":false,"size":7},)"
                R"({"path":"lib","parentDir":"","name":"lib","kind":"created","isDir":true,"hasChildren":true},)"
                R"({"path":"gone","parentDir":"","name":"gone","kind":"deleted","isDir":false}],)"
                R"("affected_dirs":["","src"],"modified_paths":["src/b.ts"]}})"},
        {ChangeBatch{}, R"({"type":"entries_changed","data":{"changes":[],"affected_dirs":[],"modified_paths":[]}})"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(record::to_json_text(message), expected);
}

}  // namespace
}  // namespace kestrova::watch
