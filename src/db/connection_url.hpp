#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "record/schema.hpp"
#include "settings/database.hpp"

// Splitting a pasted connection URL into the fields of a connection. Forgiving
// by design: only a missing or unknown scheme fails; every other oddity ends
// up as a null or a verbatim text.
namespace kestrova::db {

// A connection's endpoint as a pasted URL gives it, and the body of the test of
// an unsaved connection (POST /api/db/connections/test), which adds the last two.
struct ConnectionDraft {
    settings::DbDriver driver = settings::DbDriver::postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<settings::DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    friend bool operator==(const ConnectionDraft&, const ConnectionDraft&) = default;
};

// Percent escapes of one URL component decoded byte-wise ("+" stays "+");
// malformed escapes stay as typed, and a result that is not UTF-8 gives the
// input back unchanged.
std::string percent_decode_component(std::string_view component);

// The fields of `url`, or an invalid-input error whose text the answer shows
// ("missing scheme", "unsupported scheme: " and the scheme).
std::expected<ConnectionDraft, DbError> parse_connection_url(std::string_view url);

}  // namespace kestrova::db

namespace kestrova::record {

// The type name is the one the test route's read errors have always named;
// a parsed URL never has the last two fields, so its answer has only eight.
template <>
struct Schema<db::ConnectionDraft> {
    using P = db::ConnectionDraft;
    static constexpr std::string_view type_name = "TestDraftRequest";
    static constexpr auto fields = record::fields(
        field("driver", &P::driver, required), field("host", &P::host, no_default), field("port", &P::port, no_default),
        field("username", &P::username, no_default), field("password", &P::password, no_default),
        field("database", &P::database, no_default), field("sslmode", &P::sslmode, no_default),
        field("filePath", &P::filePath, no_default), field("safeMode", &P::safeMode, no_default, omit_if_absent),
        field("maxConnections", &P::maxConnections, no_default, omit_if_absent));
};

}  // namespace kestrova::record
