/*
 * Checks that response_head writes the same bytes as Beast's serializer for the same status,
 * fields, length and keep-alive choice, with Beast as the reference. Each table row becomes a
 * Headers object, goes through response_head, and the result is compared with beast_head. The Date
 * line is read out of the head under test and handed to the reference, so a clock tick between the
 * two cannot make them differ. A second test pins the longest field value that is accepted.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/beast/http.hpp>

#include "http/connection_io.hpp"

namespace kestrova::http {
namespace {

namespace bhttp = boost::beast::http;

// What Beast's serializer writes for the same answer, built as the server
// built it before it wrote heads itself.
std::string beast_head(unsigned status, const Headers& headers, bool keep_alive, std::optional<std::uint64_t> length,
                       const std::string& date) {
    bhttp::response<bhttp::empty_body> msg{static_cast<bhttp::status>(status), 11};
    // insert keeps repeated names as separate lines, while the calls below replace: a stale
    // content-length of 99 or a Connection of keep-alive gives way to the values passed in.
    for (const auto& f : headers.fields()) msg.insert(f.name, f.value);
    if (!headers.contains("date")) msg.set(bhttp::field::date, date);
    if (!keep_alive) msg.set(bhttp::field::connection, "close");
    if (length) msg.content_length(*length);
    std::ostringstream out;
    out << msg.base();
    return out.str();
}

// The value of the Date line the head was given.
std::string date_of(const std::string& head) {
    auto at = head.find("\r\nDate: ");
    if (at == std::string::npos) return {};
    // Skips the line break and "Date: ", two and six characters, so the value starts right after
    // them.
    at += 8;
    return head.substr(at, head.find("\r\n", at) - at);
}

TEST(ResponseHead, IsWhatBeastsSerializerWrote) {
    struct Case {
        const char* name;
        unsigned status;
        std::vector<std::pair<std::string, std::string>> fields;
        bool keep_alive;
        std::optional<std::uint64_t> length;
    };
    const Case cases[] = {
        {"plain", 200, {{"content-type", "text/plain; charset=utf-8"}}, true, 5},
        {"own date, stale length, padded value, closing",
         404,
         {{"date", "Sun, 06 Nov 1994 08:49:37 GMT"},
          {"Connection", "keep-alive"},
          {"content-length", "99"},
          {"x-padded", " \tvalue\t "}},
         false,
         3},
        {"no body", 204, {{"vary", "origin"}}, true, std::nullopt},
        {"repeated names in their order",
         302,
         {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"location", "/x"}},
         true,
         0},
        {"a status without a name", 299, {}, false, 0},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& [name, value] : c.fields) headers.add(name, value);
        const auto head = response_head(c.status, headers, c.keep_alive, c.length);
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(*head, beast_head(c.status, headers, c.keep_alive, c.length, date_of(*head))) << c.name;
    }
}

TEST(ResponseHead, AFieldLongerThanBeastCouldStoreIsRefused) {
    Headers fits;
    // The boundary lies between these two lengths: a value of 65533 bytes is written, one byte
    // more yields no head at all rather than a shortened one.
    fits.add("x-long", std::string(65533, 'e'));
    EXPECT_TRUE(response_head(200, fits, true, 0));
    Headers too_long;
    too_long.add("x-long", std::string(65534, 'e'));
    EXPECT_FALSE(response_head(200, too_long, true, 0));
}

}  // namespace
}  // namespace kestrova::http
