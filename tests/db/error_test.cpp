/*
 * Pins the HTTP status of each error kind and the text that display() builds from a prefix and the
 * underlying message.
 */
#include "db/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "record/read_error.hpp"

namespace kestrova::db {
namespace {

TEST(DbErrorStatus, EachKindAnswersItsStatus) {
    using K = DbError::Kind;
    // Errors the caller can act on answer 4xx: 400 for bad input, 403 for safe mode, 404 for
    // something missing. The others answer 500, except 501 for what is not implemented.
    const std::vector<std::pair<K, int>> cases = {
        {K::not_found, 404},  {K::driver, 500},        {K::ssh_tunnel, 500},
        {K::credential, 500}, {K::invalid_input, 400}, {K::safe_mode, 403},
        {K::io, 500},         {K::serialization, 500}, {K::not_implemented, 501},
    };
    for (const auto& [kind, status] : cases)
        EXPECT_EQ((DbError{kind, "x"}.http_status()), status) << DbError{kind, "x"}.display();
}

TEST(DbErrorStatus, SystemAndReaderErrorsCarryTheirOwnMessages) {
    EXPECT_EQ(DbError::io(std::error_code(ENOENT, std::generic_category())).display(),
              "io error: No such file or directory (os error 2)");
    const record::ReadError positioned{record::ReadError::Category::syntax, "expected value", 3, 7, {}};
    EXPECT_EQ(DbError::serialization(positioned).display(), "serialization error: expected value at line 3 column 7");
    const record::ReadError unpositioned{record::ReadError::Category::content, "missing field `id`", 0, 0, {}};
    EXPECT_EQ(DbError::serialization(unpositioned).display(), "serialization error: missing field `id`");
    EXPECT_EQ(DbError::not_implemented().display(), "not implemented");
}

}  // namespace
}  // namespace kestrova::db
