#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// One reply of a Redis server and the form a failed command is described in.
namespace kestrova::db::driver {

// One reply of the server. Simple-string replies are `Status` text, bulk
// replies `Bytes` that need not be UTF-8; "QUEUED" inside MULTI is `Queued`.
struct RedisValue {
    struct Nil {};
    struct Queued {};
    struct Status {
        std::string text;
    };
    struct Bytes {
        std::string data;
    };
    using Array = std::vector<RedisValue>;
    using Map = std::vector<std::pair<RedisValue, RedisValue>>;

    std::variant<Nil, bool, std::int64_t, double, Status, Bytes, Queued, Array, Map> value;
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
