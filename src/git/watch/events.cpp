/*
 * Writes watch events through the record engine. std::visit picks the type name for the
 * alternative held, and typed writes the surrounding object and hands the data to the payload's
 * own codec.
 */
#include "git/watch/events.hpp"

#include "record/engine.hpp"

namespace kestrova::record::detail {

// Each kind of event is written as its type name and its data.
template <>
struct Codec<git_watcher::GitWatchEvent> {
    template <class Sink>
    static void write(Sink& s, const git_watcher::GitWatchEvent& event, WriteMode mode) {
        namespace ev = git_watcher::event;
        std::visit(
            [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Status, Branches and LastCommit put their one member directly under "data"; the
            // other two are written as whole records with named fields.
            if constexpr (std::is_same_v<E, ev::Status>) {
                typed(s, "status", e.status, mode);
            } else if constexpr (std::is_same_v<E, ev::Branches>) {
                typed(s, "branches", e.branches, mode);
            } else if constexpr (std::is_same_v<E, ev::LastCommit>) {
                typed(s, "last_commit", e.commit, mode);
            } else if constexpr (std::is_same_v<E, ev::SubmoduleStatus>) {
                typed(s, "submodule_status", e, mode);
            } else {
                // This branch takes whatever is left, so a new alternative of the variant needs a
                // branch above it or it goes out as a warning.
                typed(s, "watch_warning", e, mode);
            }
            },
            event);
    }

private:
    template <class Sink, class Data>
    static void typed(Sink& s, std::string_view type, const Data& data, WriteMode mode) {
        s.begin_object();
        s.key("type");
        s.string(type);
        s.key("data");
        Codec<Data>::write(s, data, mode);
        s.end_object();
    }
};

}  // namespace kestrova::record::detail

// Must follow the Codec specialisation above, which the writers need.
KESTROVA_RECORD_WRITER(kestrova::git_watcher::GitWatchEvent)

namespace kestrova::git_watcher {

nlohmann::ordered_json to_json(const GitWatchEvent& event) { return record::to_value(event); }

}  // namespace kestrova::git_watcher
