/*
 * Turns a watch message, held as a variant, into its tagged wire form. The codec picks the tag
 * from the alternative held and leaves the fields under "data" to that alternative's own codec,
 * while to_json gives the same form as a document.
 */
#include "watch/file_change.hpp"

#include "record/engine.hpp"

namespace kestrova::record::detail {

// Each kind of message is written as its type name and its data.
template <>
struct Codec<watch::FileWatchMessage> {
    template <class Sink>
    static void write(Sink& s, const watch::FileWatchMessage& message, WriteMode mode) {
        s.begin_object();
        s.key("type");
        if (const auto* warning = std::get_if<watch::WatchWarning>(&message)) {
            s.string("watch_warning");
            s.key("data");
            Codec<watch::WatchWarning>::write(s, *warning, mode);
        } else {
            // Holds for a batch because the variant has just two alternatives; with a third, the
            // std::get below would throw for it.
            s.string("entries_changed");
            s.key("data");
            Codec<watch::ChangeBatch>::write(s, std::get<watch::ChangeBatch>(message), mode);
        }
        s.end_object();
    }
};

}  // namespace kestrova::record::detail

KESTROVA_RECORD_WRITER(kestrova::watch::FileWatchMessage)

namespace kestrova::watch {

nlohmann::ordered_json to_json(const FileWatchMessage& message) { return record::to_value(message); }

}  // namespace kestrova::watch
