/*
 * Covers the favorites files, one NDJSON file per connection, from the bottom up. The first tests
 * take the path, the reading and writing, and the cap as free functions; the later ones go through
 * FavoritesStore, which combines reading and writing for add, remove and list. Two rules run
 * through them: a bad line costs only that line, but a file that isn't valid UTF-8 fails as a
 * whole and is left untouched.
 */
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "db/favorites/store.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::favorites {
namespace {

namespace fs = std::filesystem;

FavoriteEntry entry(std::string id, std::optional<bool> pinned = std::nullopt) {
    return {id, "name " + id, "SELECT " + id, "2024-05-01T09:30:00+00:00", pinned};
}

std::vector<std::string> ids_of(const std::vector<FavoriteEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

TEST(FavoritesPath, KeepsLettersDigitsDashAndUnderscoreOfAnyScript) {
    // Other characters are dropped, not replaced. Dots and slashes go too, so "../../etc" becomes
    // etc.ndjson inside the folder, and an id with nothing left gives just ".ndjson". The letter
    // written as bytes C3 BC is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a:b/c", "abc.ndjson"},
        {"prod db:main", "proddbmain.ndjson"},
        {"caf\xC3\xBC-1_x", "caf\xC3\xBC-1_x.ndjson"},
        {"../../etc", "etc.ndjson"},
        {":/ .", ".ndjson"},
        {"0f9c2b6e-8a1d-4b7e-9c3f-2d1e0a9b8c7d", "0f9c2b6e-8a1d-4b7e-9c3f-2d1e0a9b8c7d.ndjson"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(favorites_path("/cfg/db-favorites", id), fs::path("/cfg/db-favorites") / name);
}

TEST(FavoritesFile, ReadsLenientlyAndWritesOneCompactLinePerEntry) {
    test::TempDir dir;
    const auto path = dir.path() / "db-favorites" / "c.ndjson";
    // A missing file reads as an empty list, and reading doesn't create the folder.
    EXPECT_TRUE(read_favorites(path).value().empty());
    EXPECT_FALSE(fs::exists(path.parent_path()));

    fs::create_directories(path.parent_path());
    // Kept are 1 (unknown field, CRLF end), 4 (spaces around it) and 5 (an array taken by
    // position, without a final newline). Skipped are the blank line, the text that isn't JSON, 2
    // (no createdAt) and 3 (a second value after the object).
    test::write_file(path,
                     "{\"id\":\"1\",\"name\":\"a\",\"sql\":\"x\",\"createdAt\":\"t\",\"extra\":5}\r\n"
                     "   \t\n"
                     "not json\n"
                     "{\"id\":\"2\",\"name\":\"b\",\"sql\":\"y\"}\n"
                     "{\"id\":\"3\",\"name\":\"c\",\"sql\":\"z\",\"createdAt\":\"t\",\"pinned\":null} {}\n"
                     "  {\"id\":\"4\",\"name\":\"d\",\"sql\":\"w\",\"createdAt\":\"t\",\"pinned\":false}  \n"
                     "[\"5\",\"e\",\"v\",\"t\",true]");
    auto read = read_favorites(path).value();
    EXPECT_EQ(ids_of(read), (std::vector<std::string>{"1", "4", "5"}));
    EXPECT_EQ(read[1].pinned, false);
    EXPECT_EQ(read[2].pinned, true);

    // Quotes, backslashes and control characters need escaping; the slash doesn't. Raw line breaks
    // would split the entry over several lines.
    read.push_back({"6", "q\"\\\t\n\x01/", "line\r\nbreak", "t", std::nullopt});
    ASSERT_TRUE(write_favorites(path, read));
    // The unknown field is gone after the rewrite, and "pinned" is written only when it has a
    // value, so false stays but an unset one is left out.
    EXPECT_EQ(test::read_file(path),
              "{\"id\":\"1\",\"name\":\"a\",\"sql\":\"x\",\"createdAt\":\"t\"}\n"
              "{\"id\":\"4\",\"name\":\"d\",\"sql\":\"w\",\"createdAt\":\"t\",\"pinned\":false}\n"
              "{\"id\":\"5\",\"name\":\"e\",\"sql\":\"v\",\"createdAt\":\"t\",\"pinned\":true}\n"
              "{\"id\":\"6\",\"name\":\"q\\\"\\\\\\t\\n\\u0001/\",\"sql\":\"line\\r\\nbreak\",\"createdAt\":\"t\"}\n");
    EXPECT_EQ(read_favorites(path).value().back().name, "q\"\\\t\n\x01/");
    // The folder holds just the one file, so writing leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    // An empty list leaves a file of 0 bytes rather than removing it.
    ASSERT_TRUE(write_favorites(path, {}));
    EXPECT_EQ(fs::file_size(path), 0u);

    test::write_file(path, "{\"id\":\"1\",\"name\":\"\xFF\",\"sql\":\"x\",\"createdAt\":\"t\"}\n");
    EXPECT_EQ(read_favorites(path).error().text, "stream did not contain valid UTF-8");
}

TEST(FavoritesCap, KeepsPinnedEntriesFirstAndTheNewestOthersUpToTheCap) {
    // Entries run from oldest to newest with ids from "0". Every pinned_every-th one is pinned,
    // and 0 pins none.
    auto numbered = [](std::size_t count, std::size_t pinned_every) {
        std::vector<FavoriteEntry> out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(entry(std::to_string(i),
                                pinned_every && i % pinned_every == 0 ? std::optional(true) : std::optional(false)));
        return out;
    };
    // One entry too many, so the oldest, "0", goes.
    auto kept = apply_cap(numbered(1001, 0));
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front().id, "1");
    EXPECT_EQ(kept.back().id, "1000");

    // Pinned are 0, 100, up to 1000, and they move to the front. That leaves 989 places for 990
    // others, so "1" is dropped.
    kept = apply_cap(numbered(1001, 100));  // 11 pinned
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept[0].id, "0");
    EXPECT_EQ(kept[10].id, "1000");
    EXPECT_EQ(kept[11].id, "2");  // the oldest unpinned one went
    EXPECT_EQ(kept.back().id, "999");

    auto all_pinned = numbered(1000, 1);
    // The 1000 pinned entries fill the cap, so the new unpinned one finds no place. Once it is
    // pinned as well, all 1001 stay: the cap doesn't remove pinned entries.
    all_pinned.push_back(entry("new", false));
    EXPECT_EQ(apply_cap(all_pinned).size(), 1000u);
    all_pinned.back().pinned = true;
    EXPECT_EQ(apply_cap(all_pinned).size(), 1001u);
    EXPECT_EQ(apply_cap(numbered(5, 0)).size(), 5u);
}

TEST(FavoritesStoreTest, ConcurrentAddsAndDeletesLoseNothing) {
    test::TempDir dir;
    FavoritesStore store(dir.path() / "db-favorites");
    ASSERT_TRUE(store.add("conn", entry("victim-0")));
    ASSERT_TRUE(store.add("conn", entry("victim-1")));
    std::vector<std::thread> threads;
    // Two threads remove and fourteen add, all in the same file. Each call reads, changes and
    // rewrites it, so calls that overlapped would overwrite one another's result.
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            if (i < 2) {
                EXPECT_TRUE(store.remove("conn", "victim-" + std::to_string(i)));
            } else {
                EXPECT_TRUE(store.add("conn", entry("e" + std::to_string(i))));
            }
        });
    }
    for (auto& t : threads) t.join();
    auto ids = ids_of(store.list("conn").value());
    // The order of the adds depends on the threads, so both lists are sorted before comparing.
    std::ranges::sort(ids);
    std::vector<std::string> expected;
    for (int i = 2; i < 16; ++i) expected.push_back("e" + std::to_string(i));
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "db-favorites"), fs::directory_iterator()), 1);
}

TEST(FavoritesStoreTest, AnUnreadableFileIsNeverRewritten) {
    test::TempDir dir;
    FavoritesStore store(dir.path());
    const auto path = favorites_path(dir.path(), "c");
    const std::string content = "{\"id\":\"1\",\"name\":\"\xC0\",\"sql\":\"x\",\"createdAt\":\"t\"}\n";
    test::write_file(path, content);
    // The store puts "read: " before the reader's own message.
    EXPECT_EQ(store.list("c").error().text, "read: stream did not contain valid UTF-8");
    // Going on with an empty list after a failed read would replace the user's entries, so add and
    // remove must stop at the error and leave the bytes as they were.
    EXPECT_EQ(store.add("c", entry("2")).error().text, "read: stream did not contain valid UTF-8");
    EXPECT_EQ(store.remove("c", "1").error().text, "read: stream did not contain valid UTF-8");
    EXPECT_EQ(test::read_file(path), content);
}

}  // namespace
}  // namespace kestrova::db::favorites
