/*
 * Checks how a typed connection URL is split into driver, host, port, credentials, database, SSL
 * mode and file path, and how percent escapes are decoded. Each case goes through answer(), which
 * turns the outcome into JSON or error text, so one string comparison covers all fields and their
 * order.
 */
#include "db/connection_url.hpp"

#include <gtest/gtest.h>

#include "record/api.hpp"

namespace kestrova::db {
namespace {

// The answer as the route writes it, or the error text.
std::string answer(std::string_view url) {
    auto parsed = parse_connection_url(url);
    if (!parsed) return "error: " + parsed.error().text;
    return record::to_json_text(*parsed);
}

// Arguments other than the driver are pasted in as raw JSON. A string must therefore bring its own
// quotes, which keeps a null apart from an empty string.
std::string fields(std::string driver, std::string host, std::string port, std::string user, std::string password,
                   std::string database, std::string sslmode, std::string file = "null") {
    return R"({"driver":")" + driver + R"(","host":)" + host + R"(,"port":)" + port + R"(,"username":)" + user +
           R"(,"password":)" + password + R"(,"database":)" + database + R"(,"sslmode":)" + sslmode +
           R"(,"filePath":)" + file + "}";
}

TEST(ConnectionUrl, SplitsEveryScheme) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::string n = "null";
    const std::vector<Case> cases = {
        {"  postgres://u:p@db.local:5432/app?sslmode=require \n",
         fields("postgres", R"("db.local")", "5432", R"("u")", R"("p")", R"("app")", R"("require")")},
        {"postgresql://h/d", fields("postgres", R"("h")", n, n, n, R"("d")", n)},
        {"mysql://root@h:3306/", fields("mysql", R"("h")", "3306", R"("root")", n, R"("")", n)},
        {"mariadb://h", fields("mariadb", R"("h")", n, n, n, n, n)},
        {"mongodb://a%40b:p%3Aw@h:27017/db?ssl=true&sslmode=x",
         fields("mongo", R"("h")", "27017", R"("a@b")", R"("p:w")", R"("db")", R"("true")")},
        {"mongodb+srv://cluster.example/x", fields("mongo", R"("cluster.example")", n, n, n, R"("x")", n)},
        {"redis://:secret@h:6379/0", fields("redis", R"("h")", "6379", n, R"("secret")", R"("0")", n)},
        {"rediss://user:@h", fields("redis", R"("h")", n, R"("user")", n, n, n)},
        // Later colons belong to the password; escapes only decode in user name and password.
        {"postgres://u:a:b%2Fc@h%2F:1/d%20b?ssl&sslmode=%31",
         fields("postgres", R"("h%2F")", "1", R"("u")", R"("a:b/c")", R"("d%20b")", R"("%31")")},
        // A port that does not read is null and the host stays.
        {"mysql://h:70000", fields("mysql", R"("h")", n, n, n, n, n)},
        {"mysql://h:abc/d", fields("mysql", R"("h")", n, n, n, R"("d")", n)},
        {"mysql://h:", fields("mysql", R"("h")", n, n, n, n, n)},
        {"mysql://h:+80", fields("mysql", R"("h")", "80", n, n, n, n)},
        {"mysql://:80", fields("mysql", R"("")", "80", n, n, n, n)},
        {"postgres://", fields("postgres", n, n, n, n, n, n)},
        // An "@" in the query still ends the user information.
        {"postgres://h/d?x=a@b", fields("postgres", R"("b")", n, R"("h/d?x=a")", n, n, n)},
        // A user name whose escape is not UTF-8 stays as typed.
        {"postgres://%FF%41@h", fields("postgres", R"("h")", n, R"("%FF%41")", n, n, n)},
        {"sqlite:", fields("sqlite", n, n, n, n, n, n, R"("")")},
        {"sqlite:///var/x.db?mode=ro", fields("sqlite", n, n, n, n, n, n, R"("/var/x.db?mode=ro")")},
        {"sqlite:////abs", fields("sqlite", n, n, n, n, n, n, R"("abs")")},
        {"sqlite:rel.db", fields("sqlite", n, n, n, n, n, n, R"("rel.db")")},
        {"SQLite:///x", "error: unsupported scheme: SQLite"},
        {"SQLite:x", "error: missing scheme"},
        {"POSTGRES://h", "error: unsupported scheme: POSTGRES"},
        {"h:5432/db", "error: missing scheme"},
        {"ftp://h", "error: unsupported scheme: ftp"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.url), c.expected) << c.url;
}

// Decoding is a single pass: "%2541" gives "%41", not "A". A "%" without two hex digits stays and
// reading goes on after it, so "%%41" becomes "%A". If the decoded bytes are not valid UTF-8, the
// whole input comes back untouched, which is why "%C3%41" keeps even its valid "%41". A plus sign
// is not a space.
TEST(ConnectionUrl, PercentDecodesComponentBytewise) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%3ab%3Ac", "a:b:c"},
        {"%40", "@"},
        {"a+b", "a+b"},
        {"%2541", "%41"},
        {"100%", "100%"},
        {"x%4", "x%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"%C3%41", "%C3%41"},
        {"%E9t%41", "%E9t%41"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode_component(input), expected) << input;
}

}  // namespace
}  // namespace kestrova::db
