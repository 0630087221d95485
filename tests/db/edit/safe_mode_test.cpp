/*
 * Tests the decisions made before planned edits may run. effective_safe_mode picks the mode from
 * the connection, its environment and a fallback; classify_planned_statement gives each statement
 * a class; check_safe_mode turns mode and classes into reasons to confirm or a rejection. A
 * confirmation is carried by a token from ConfirmTokenStore, tied to the text that
 * confirmation_binding derives from the connection, table and plan.
 */
#include "db/edit/safe_mode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "db/edit/confirm_tokens.hpp"

namespace kestrova::db::edit {
namespace {

using M = settings::DatabaseSafeMode;
using C = StatementClass;

TEST(EditSafeMode, ProductionEnvironmentsRaiseEveryModeButReadOnlyToStrict) {
    struct Case {
        std::optional<M> own;
        std::optional<std::string> environment;
        M fallback;
        M expected;
    };
    // The environment must be exactly "prod" or "production" in any letter case; "production "
    // with a trailing blank and "prod-eu" do not count. The fallback is used only when the
    // connection has no mode of its own, and is raised in the same way: confirm_destructive with
    // "pRoD" gives strict.
    const std::vector<Case> cases = {
        {M::off, "Production", M::off, M::strict},
        {M::off, "production ", M::off, M::off},
        {M::off, "prod-eu", M::off, M::off},
        {M::confirm_destructive, "prod", M::off, M::strict},
        {M::read_only, "PROD", M::off, M::read_only},
        {std::nullopt, std::nullopt, M::off, M::off},
        {std::nullopt, "pRoD", M::confirm_destructive, M::strict},
        {M::strict, std::nullopt, M::off, M::strict},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effective_safe_mode(c.own, c.environment, c.fallback), c.expected) << c.environment.value_or("-");
}

TEST(EditSafeMode, EachModeAsksForWhatItGuards) {
    using Reasons = std::vector<std::string>;
    const std::string strict(strict_reason), destructive(destructive_reason);
    struct Case {
        M mode;
        std::vector<C> classes;
        SafeModeCheck expected;
    };
    // Reasons come one per statement that needs confirming, repeats included, so three writes
    // under strict give three. Under confirm_destructive an unbounded write counts like a
    // destructive statement, while plain writes and DDL pass: the row with three classes gives two
    // reasons. Under read_only a single statement that is not a read rejects the lot.
    const std::vector<Case> cases = {
        {M::off, {C::destructive, C::write}, Reasons{}},
        {M::strict, {C::write, C::write, C::write}, Reasons{strict, strict, strict}},
        {M::strict, {}, Reasons{}},
        {M::strict, {C::read, C::other}, Reasons{strict}},
        {M::confirm_destructive, {C::write, C::ddl, C::other}, Reasons{}},
        {M::confirm_destructive, {C::unbounded_write, C::write, C::destructive}, Reasons{destructive, destructive}},
        {M::read_only, {C::read, C::read}, Reasons{}},
        {M::read_only, {}, Reasons{}},
        {M::read_only, {C::read, C::other}, Rejected{}},
    };
    for (const auto& c : cases) {
        auto result = check_safe_mode(c.mode, c.classes);
        // Comparing the alternatives first, with an ASSERT, keeps the std::get below from throwing
        // when the result is of the other kind.
        ASSERT_EQ(result.index(), c.expected.index()) << static_cast<int>(c.mode);
        if (auto* reasons = std::get_if<Reasons>(&result)) {
            EXPECT_EQ(*reasons, std::get<Reasons>(c.expected));
        }
    }
}

TEST(EditSafeMode, PlannedStatementsAreClassedByTheQueryParser) {
    using D = settings::DbDriver;
    struct Case {
        D driver;
        std::string sql;
        C expected;
    };
    // A WHERE clause separates write from unbounded_write, and a LIMIT does not replace it. A
    // DELETE inside a WITH decides the class even though the outer statement is a SELECT. Text
    // that does not parse, or holds no statement, is other. For mongo and redis the text is not
    // looked at, so even "DROP TABLE t" is a write.
    const std::vector<Case> cases = {
        {D::postgres, R"(INSERT INTO "t" ("a") VALUES ($1))", C::write},
        {D::postgres, R"(UPDATE "s"."t" SET "a" = $1 WHERE "id"::text = $2::text)", C::write},
        {D::postgres, R"(DELETE FROM "t" WHERE "a" IS NULL)", C::write},
        {D::postgres, R"(UPDATE "t" SET "a" = $1)", C::unbounded_write},
        {D::postgres, R"(DELETE FROM "t")", C::unbounded_write},
        {D::postgres, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", C::unbounded_write},
        {D::postgres, "SELECT * FROM t; DROP TABLE t", C::read},
        {D::postgres, "(SELECT 1) UNION (SELECT 2)", C::read},
        {D::postgres, "EXPLAIN SELECT 1", C::other},
        {D::postgres, "CREATE TABLE t (a int)", C::ddl},
        {D::postgres, "CREATE OR REPLACE VIEW v AS SELECT 1", C::ddl},
        {D::postgres, "ALTER TABLE t ADD COLUMN b int", C::ddl},
        {D::postgres, "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql", C::other},
        {D::postgres, "TRUNCATE t", C::destructive},
        {D::postgres, "DROP SEQUENCE s", C::destructive},
        {D::postgres, "DROP FUNCTION f()", C::other},
        {D::postgres, "SET search_path = x", C::other},
        {D::postgres, "SELECT 'unterminated", C::other},
        {D::postgres, " ; -- nothing", C::other},
        {D::mysql, "REPLACE INTO `t` (`a`, `b`) VALUES (?, ?)", C::write},
        {D::mariadb, "UPDATE `t` SET `b` = ? WHERE `a` = ? AND `b` = ? LIMIT 1", C::write},
        {D::mariadb, "DELETE FROM `t` LIMIT 1", C::unbounded_write},
        {D::mysql, "DROP DATABASE d", C::destructive},
        {D::mysql, "SHOW TABLES", C::other},
        {D::sqlite, "UPDATE \"t\" SET \"a\" = ? WHERE rowid = ?", C::write},
        {D::sqlite, "DROP INDEX i", C::destructive},
        {D::mongo, "DROP TABLE t", C::write},
        {D::redis, "FLUSHALL", C::write},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_planned_statement(c.driver, PreviewStatement{c.sql, {}}), c.expected) << c.sql;
}

class ConfirmTokens : public testing::Test {
protected:
    // The store reads the time through a lambda that returns this member, so a test moves the
    // clock by changing it. Starting at one hour leaves room to step back without going below
    // zero.
    ConfirmTokenStore::Clock::time_point now{std::chrono::hours(1)};
    ConfirmTokenStore store{[this] { return now; }};
};

TEST_F(ConfirmTokens, ATokenIsGoodOnceForWhatItWasIssuedFor) {
    const auto token = store.issue("plan-a");
    EXPECT_FALSE(store.redeem(token, "plan-b"));  // consumed by the wrong request as well
    EXPECT_FALSE(store.redeem(token, "plan-a"));

    // A fresh token for the same plan works, so the refusals above concern the used token and not
    // the plan.
    const auto second = store.issue("plan-a");
    EXPECT_TRUE(store.redeem(second, "plan-a"));
    EXPECT_FALSE(store.redeem(second, "plan-a"));
    EXPECT_FALSE(store.redeem("never-issued", "plan-a"));
}

// The limit is inclusive: at exactly 60 s the token is still good, and at 60.001 s it is not. Two
// tokens are needed because redeeming uses one up.
TEST_F(ConfirmTokens, ATokenLivesSixtySecondsToTheTick) {
    const auto on_time = store.issue("p");
    const auto late = store.issue("p");
    now += std::chrono::seconds(60);
    EXPECT_TRUE(store.redeem(on_time, "p"));
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(store.redeem(late, "p"));
    EXPECT_FALSE(store.redeem(late, "p"));
}

TEST_F(ConfirmTokens, IssuingPurgesExpiredTokensAndAClockGoingBackDoesNotExpireOne) {
    const auto old = store.issue("p");
    // Counted from the first issue, the clock goes to 61 s, where issuing the second token purges
    // the first, then back to 51 s, then on to 151 s. The purged token must stay refused
    // throughout.
    now += std::chrono::seconds(61);
    const auto fresh = store.issue("p");
    now -= std::chrono::seconds(10);  // before `fresh` was issued: age 0
    EXPECT_TRUE(store.redeem(fresh, "p"));
    now += std::chrono::seconds(100);
    EXPECT_FALSE(store.redeem(old, "p"));
}

// Finding a token and removing it has to be one step under the store's own synchronisation. If two
// threads could both find it before either removed it, the count would exceed 1.
TEST_F(ConfirmTokens, OfRequestsPresentingOneTokenTogetherExactlyOneGoesOn) {
    const auto token = store.issue("p");
    std::atomic<int> valid = 0;
    std::vector<std::thread> requests;
    for (int i = 0; i < 8; ++i)
        requests.emplace_back([&] {
            if (store.redeem(token, "p")) ++valid;
        });
    // All threads are joined before the count is read, so the result is final; the threads
    // themselves only count and make no assertions.
    for (auto& t : requests) t.join();
    EXPECT_EQ(valid.load(), 1);
}

TEST_F(ConfirmTokens, TokensAreLowerCaseVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = store.issue("p");
        ASSERT_EQ(token.size(), 36u);
        // The hyphens split the text into the 8-4-4-4-12 groups of a UUID. Position 14 then holds
        // the version digit, and position 19 the variant, whose top two bits are 10, which leaves
        // 8, 9, a or b.
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(token[at], '-') << token;
        EXPECT_EQ(token[14], '4') << token;
        EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos) << token;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef-"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(ConfirmationBinding, DiffersWhenTheConnectionTheTableOrThePlanDiffers) {
    EditPreview plan;
    plan.statements.push_back(
        {"DELETE FROM \"t\" WHERE \"id\"::text = $1::text", {record::RawJson(nlohmann::ordered_json(1))}});
    EditPreview other_value = plan;
    // The SQL text stays the same and only the bound value goes from 1 to 2, so the binding must
    // cover the parameters as well.
    other_value.statements[0].params[0] = record::RawJson(nlohmann::ordered_json(2));
    const auto base = confirmation_binding("c1", "t", plan);
    EXPECT_EQ(base, confirmation_binding("c1", "t", plan));
    EXPECT_NE(base, confirmation_binding("c2", "t", plan));
    EXPECT_NE(base, confirmation_binding("c1", "u", plan));
    EXPECT_NE(base, confirmation_binding("c1", "t", other_value));
    // Joined without a boundary, "ab" + "c" and "a" + "bc" are the same text. The binding has to
    // keep the fields apart, or a confirmation for one pair would fit the other.
    EXPECT_NE(confirmation_binding("ab", "c", plan), confirmation_binding("a", "bc", plan));
}

}  // namespace
}  // namespace kestrova::db::edit
