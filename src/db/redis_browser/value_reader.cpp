/*
 * Reads one Redis key into a ready JSON text, and deletes keys. read_value asks for the type and
 * the time to live, puts them in a Head, and answer_of picks the function that reads that type's
 * contents. Each of those sends its command through run, which converts the reply and words the
 * errors, then adds up the output size, and writes head and body into an AnswerText. Lists are
 * windowed by the server and sets after reading, while strings and hashes are returned whole.
 */
#include "db/redis_browser/value_reader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "db/driver/redis.hpp"
#include "db/redis_browser/conversions.hpp"
#include "http/response.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::redis_browser {

namespace {

constexpr std::int64_t default_limit = 1000;
constexpr std::int64_t max_limit = 5000;

// T cannot be deduced from the arguments, so callers name the success type of the result they
// return.
template <class T>
std::expected<T, DbError> failed(std::string_view command, const RedisFailure& failure) {
    return std::unexpected(DbError::driver("redis " + std::string(command) + ": " + failure.describe()));
}

// Sends the command and converts its reply, moving its texts out; either
// failure names the command.
template <class Convert>
auto run(driver::RedisClient& client, std::vector<std::string> args, Convert convert)
    -> std::expected<typename std::invoke_result_t<Convert, RedisValue>::value_type, DbError> {
    using T = typename std::invoke_result_t<Convert, RedisValue>::value_type;
    // The result type follows from the converter: to_text_list makes run return a vector of
    // strings or a DbError.
    auto reply = client.command(args);
    if (!reply) return failed<T>(args.front(), reply.error());
    auto converted = convert(std::move(*reply));
    if (!converted) return failed<T>(args.front(), converted.error());
    return std::move(*converted);
}

// offset + limit - 1 without passing the largest index.
std::int64_t last_index(Window window) {
    // The test subtracts from the maximum because the plain sum could overflow a signed integer.
    // Offset 20 with limit 10 gives 29, the inclusive end that LRANGE expects. It relies on a
    // limit of at least 1.
    if (window.offset > std::numeric_limits<std::int64_t>::max() - (window.limit - 1))
        return std::numeric_limits<std::int64_t>::max();
    return window.offset + window.limit - 1;
}

// The compact JSON text of the answer, written straight from the texts read.
// Its size is known before the first byte is written, so a large value is
// escaped once into a buffer made for it and never moved while that grows.
class AnswerText {
public:
    // The bytes each piece takes in the text.
    static std::size_t quoted_size(std::string_view text) { return http::json_quoted_size(text); }
    static std::size_t number_size(std::int64_t value) { return std::to_string(value).size(); }
    static std::size_t texts_size(const std::vector<std::string>& values) {
        // Two brackets and one comma per item, one more than is written: ["a","b"] is estimated at
        // 2 + 2 + 3 + 3 = 10 bytes and takes 9.
        std::size_t size = 2 + values.size();
        for (const auto& value : values) size += quoted_size(value);
        return size;
    }

    // The size is only a reservation. Too small a figure costs a reallocation but doesn't cut the
    // text.
    explicit AnswerText(std::size_t size) { out_.reserve(size); }

    AnswerText& raw(std::string_view text) {
        out_ += text;
        return *this;
    }
    AnswerText& text(std::string_view value) {
        http::append_json_quoted(out_, value);
        return *this;
    }
    AnswerText& number(std::int64_t value) {
        out_ += std::to_string(value);
        return *this;
    }
    AnswerText& texts(const std::vector<std::string>& values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) text(values[i]).raw(i + 1 < values.size() ? "," : "");
        out_ += ']';
        return *this;
    }
    // Moves the text out, so it must be the last call on the builder.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// The answer's keys before the type's body: {"type":…,"key":…,"ttl":…
struct Head {
    std::string type;  // as the answer shows it
    std::string key;   // shown with replacement characters where it is not UTF-8
    std::int64_t ttl = 0;

    std::size_t size() const {
        // The fixed parts that write adds come to 22 bytes, so 32 covers them. A longer literal
        // there needs a larger allowance here, and the same goes for the constants in the answer
        // functions.
        return 32 + AnswerText::quoted_size(type) + AnswerText::quoted_size(key) + AnswerText::number_size(ttl);
    }
    void write(AnswerText& out) const {
        // The object is left open: each answer function continues with a comma and adds the
        // closing brace.
        out.raw("{\"type\":").text(type).raw(",\"key\":").text(key).raw(",\"ttl\":").number(ttl);
    }
};

using Answer = std::expected<std::string, DbError>;

Answer string_answer(const Head& head, driver::RedisClient& client, const std::string& key) {
    auto value = run(client, {"GET", key}, to_optional_text);
    if (!value) return std::unexpected(std::move(value.error()));
    // A key that vanished after TYPE was asked makes GET reply nil, which is shown as an empty
    // string.
    const std::string text = std::move(*value).value_or("");
    AnswerText out(head.size() + 16 + AnswerText::quoted_size(text));
    head.write(out);
    return out.raw(",\"value\":").text(text).raw("}").take();
}

Answer hash_answer(const Head& head, driver::RedisClient& client, const std::string& key) {
    auto entries = run(client, {"HGETALL", key}, to_text_map);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::size_t size = head.size() + 16;
    // The 2 stands for the colon and the comma of each entry.
    for (const auto& [field, value] : *entries)
        size += AnswerText::quoted_size(field) + AnswerText::quoted_size(value) + 2;
    AnswerText out(size);
    head.write(out);
    out.raw(",\"entries\":{");
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& [field, value] = (*entries)[i];
        out.raw(i == 0 ? "" : ",").text(field).raw(":").text(value);
    }
    return out.raw("}}").take();
}

Answer list_answer(const Head& head, driver::RedisClient& client, const std::string& key, Window window) {
    // LRANGE replies with an empty array when the offset lies past the end, so the answer then has
    // no items but still states the offset.
    auto items = run(client, {"LRANGE", key, std::to_string(window.offset), std::to_string(last_index(window))},
                     to_text_list);
    if (!items) return std::unexpected(std::move(items.error()));
    AnswerText out(head.size() + 32 + AnswerText::texts_size(*items) + AnswerText::number_size(window.offset));
    head.write(out);
    return out.raw(",\"items\":").texts(*items).raw(",\"offset\":").number(window.offset).raw("}").take();
}

Answer set_answer(const Head& head, driver::RedisClient& client, const std::string& key, Window window) {
    // SMEMBERS takes no range, so the whole set is read and the window cut here, which also gives
    // the total.
    auto members = run(client, {"SMEMBERS", key}, to_text_list);
    if (!members) return std::unexpected(std::move(members.error()));
    const auto total = static_cast<std::int64_t>(members->size());
    // Both values are capped so that the iterators stay inside the vector. With 10 members, offset
    // 8 and limit 5, from is 8 and count is 2; with offset 50, from is 10 and count is 0.
    const auto from = std::min<std::uint64_t>(static_cast<std::uint64_t>(window.offset), members->size());
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(window.limit), members->size() - from);
    const auto first = members->begin() + static_cast<std::ptrdiff_t>(from);
    // Only the shown members are moved out. The total was taken beforehand, and the vector isn't
    // read again.
    const std::vector<std::string> shown(std::make_move_iterator(first),
                                         std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
    AnswerText out(head.size() + 40 + AnswerText::texts_size(shown) + AnswerText::number_size(window.offset) +
                   AnswerText::number_size(total));
    head.write(out);
    out.raw(",\"members\":").texts(shown).raw(",\"offset\":").number(window.offset);
    return out.raw(",\"total\":").number(total).raw("}").take();
}

// The types whose contents are not read: the body says so.
Answer placeholder_answer(const Head& head, const std::string& type, Window window) {
    // The longest body, for zset, takes 61 fixed bytes plus at most 19 digits of offset, within
    // the 96 allowed.
    AnswerText out(head.size() + 96);
    head.write(out);
    if (type == "zset") {
        out.raw(",\"members\":[],\"offset\":").number(window.offset);
        return out.raw(",\"note\":\"zset members fetch deferred\"}").take();
    }
    if (type == "stream") return out.raw(",\"entries\":[],\"note\":\"stream entries fetch deferred\"}").take();
    return out.raw(",\"value\":null,\"note\":\"RedisJSON read deferred\"}").take();
}

Answer answer_of(const Head& head, driver::RedisClient& client, const std::string& type, const std::string& key,
                 Window window) {
    if (type == "string") return string_answer(head, client, key);
    if (type == "hash") return hash_answer(head, client, key);
    if (type == "list") return list_answer(head, client, key, window);
    if (type == "set") return set_answer(head, client, key, window);
    // This compares the server's own type name, not the "json" that the head shows for it.
    if (type == "zset" || type == "stream" || type == "ReJSON-RL") return placeholder_answer(head, type, window);
    // TYPE replies "none" for a missing key, so this is where absence becomes a not-found error.
    if (type == "none") return std::unexpected(DbError::not_found("redis key: " + key));
    return std::unexpected(DbError::driver("unsupported redis type: " + type));
}

}  // namespace

// Brings request values into the range the readers rely on: an offset of at least 0 and a limit
// from 1 to 5000. A limit of 0 becomes 1 and 9000 becomes 5000, while an absent limit means 1000
// and an offset of -5 becomes 0.
Window effective_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
    Window window;
    window.offset = std::max<std::int64_t>(offset.value_or(0), 0);
    window.limit = limit ? std::clamp<std::int64_t>(*limit, 1, max_limit) : default_limit;
    return window;
}

std::expected<std::string, DbError> read_value(driver::RedisClient& client, const std::string& key, Window window) {
    auto type = run(client, {"TYPE", key}, to_text);
    if (!type) return std::unexpected(std::move(type.error()));
    // Redis answers -1 for a key without expiry, and that number goes into the answer unchanged.
    auto ttl = run(client, {"TTL", key}, to_integer);
    if (!ttl) return std::unexpected(std::move(ttl.error()));
    // Only the displayed key is made valid UTF-8. Commands go on using the original bytes, since a
    // replaced character would address another key.
    const Head head{*type == "ReJSON-RL" ? "json" : *type, utf8::to_lossy(key), *ttl};
    return answer_of(head, client, *type, key, window);
}

// DEL counts the keys it removed, so false means the key did not exist, which is not an error.
std::expected<bool, DbError> delete_key(driver::RedisClient& client, const std::string& key) {
    auto removed = run(client, {"DEL", key}, to_count);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return *removed != 0;
}

}  // namespace kestrova::db::redis_browser
