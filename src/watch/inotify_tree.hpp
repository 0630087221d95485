#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fd.hpp"
#include "watch/watch_event.hpp"

namespace kestrova::watch {

// Which folders of the root to watch.
struct TreeOptions {
    bool recursive = true;
    // Folders, relative to the root, to watch instead of the root itself.
    std::vector<std::string> subfolders;
    // Folders (root-relative, '/'-separated) whose inside is not watched.
    std::function<bool(std::string_view rel)> skip_dir;
};

// The inotify watches of one folder tree. It adds a watch for every folder
// that appears, pairs the two halves of a move by their cookie, and turns the
// raw records into `WatchEvent`s. Not thread-safe: one reader thread owns it.
class InotifyTree {
public:
    static std::expected<InotifyTree, WatchError> open(const std::filesystem::path& root, TreeOptions options);

    InotifyTree(InotifyTree&& other) noexcept = default;
    InotifyTree& operator=(InotifyTree&&) = delete;
    InotifyTree(const InotifyTree&) = delete;

    int fd() const { return fd_.get(); }
    std::size_t watch_count() const { return rel_by_wd_.size(); }

    // Reads what the kernel has queued (the descriptor is non-blocking) and
    // appends the events.
    void read_events(std::vector<WatchEvent>& out);

private:
    InotifyTree(int fd, std::filesystem::path root, TreeOptions options);

    std::optional<WatchError> watch_folder(const std::string& rel, bool report_limits);
    // Watches `rel` and every folder below it; with `report_new`, every entry
    // found inside becomes a creation event (it may have appeared before its
    // folder was watched).
    std::optional<WatchError> add_tree(const std::string& rel, bool report_new, std::vector<WatchEvent>* out);
    void forget_tree(const std::string& rel, bool remove_watches);
    void rename_tree(const std::string& from, const std::string& to);
    void flush_unpaired_moves(std::vector<WatchEvent>& out);
    bool skipped(const std::string& rel) const;
    std::filesystem::path absolute(const std::string& rel) const;
    void handle(std::uint32_t mask, std::uint32_t cookie, int wd, std::string_view name, std::vector<WatchEvent>& out);

    struct PendingMove {
        std::uint32_t cookie;
        std::string rel;
        bool is_dir;
    };

    platform::Fd fd_;  // closing the instance ends all its watches
    std::filesystem::path root_;
    TreeOptions options_;
    std::unordered_map<int, std::string> rel_by_wd_;
    std::unordered_map<std::string, int> wd_by_rel_;
    std::vector<PendingMove> moves_;
};

}  // namespace kestrova::watch
