#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One reply of a Redis server and the form a failed command is described in.
namespace kestrova::db::driver {

struct RedisItem {
    enum class Kind { integer, text, bytes, nil, array };
    Kind kind = Kind::nil;
    std::int64_t integer = 0;       // integer
    std::string text;               // text (status lines), bytes (bulk strings)
    std::vector<RedisItem> items;  // array
};

// A failed command, connection or conversion: one of the fixed kind texts
// ("IO Error", "Parse Error", ...) and the details.
struct RedisFailure {
    std::string_view kind;
    std::string details;

    // "<kind>: <details>"
    std::string describe() const;
};

inline constexpr std::string_view redis_unknown_error = "Unknown Error";
inline constexpr std::string_view redis_invalid_argument = "Invalid Argument";
inline constexpr std::string_view redis_parse_error = "Parse Error";

// The failure of a server error reply, its kind chosen by the reply's first word.
RedisFailure redis_server_error(std::string_view text);

}  // namespace kestrova::db::driver
