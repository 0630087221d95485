/*
 * Sorts the text of a server's error reply into one of a few fixed kinds and keeps the whole text
 * as the details. The kinds are views of string literals, so a failure can be copied and kept
 * freely.
 */
#include "db/driver/redis_reply.hpp"

#include <cctype>

namespace kestrova::db::driver {

namespace {

// isspace is undefined for negative values, which a plain char above 127 may be.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The word at the front of `text` after leading white space, and the rest after it.
std::string_view take_word(std::string_view& text) {
    // Blank text gives an empty word and leaves nothing behind.
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !is_blank(text[end])) ++end;
    std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

std::string_view kind_of(std::string_view text) {
    // Words are taken from a copy, because the ERR case searches the whole text.
    std::string_view rest = text;
    const std::string_view word = take_word(rest);
    if (word == "WRONGTYPE") return redis_invalid_argument;
    if (word == "ERR")
        return text.find("instance has cluster support disabled") != std::string_view::npos ? "Config Error"
                                                                                            : redis_unknown_error;
    if (word == "NOAUTH" || word == "WRONGPASS") return "Authentication Error";
    if (word == "MOVED" || word == "ASK" || word == "CLUSTERDOWN") return "Cluster Error";
    // "Invalid argument(s) given" needs its second word to become "Invalid Argument"; another
    // second word falls through to "Unknown Error".
    if (word == "Invalid") {
        const std::string_view next = take_word(rest);
        if (next == "command" || next == "Command") return "Invalid Command";
        if (next == "argument(s)" || next == "Argument") return redis_invalid_argument;
    }
    return redis_unknown_error;
}

}  // namespace

std::string RedisFailure::describe() const {
    std::string out(kind);
    out += ": ";
    out += details;
    return out;
}

RedisFailure redis_server_error(std::string_view text) {
    if (text.empty()) return {redis_unknown_error, "No response!"};
    return {kind_of(text), std::string(text)};
}

}  // namespace kestrova::db::driver
