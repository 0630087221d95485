/*
 * Runs a table of CREATE TRIGGER statements through read_trigger_head and compares the timing and
 * event it reports, which come back in upper case even when the SQL is in lower case.
 */
#include <gtest/gtest.h>

#include "db/schema/trigger_head.hpp"

namespace kestrova::db::introspect {
namespace {

TEST(TriggerHead, TimingAndEventComeFromTheHeadAfterTheName) {
    struct Case {
        std::string sql;
        std::string timing;
        std::string event;
    };
    // Several rows plant a misleading word before or after the real one: [after delete] is a
    // bracketed name, so the answer is BEFORE and INSERT, and the INSERT in the first row's body
    // must not replace UPDATE. Empty SQL gives two empty strings.
    const Case cases[] = {
        {"CREATE TRIGGER t AFTER UPDATE ON a BEGIN INSERT INTO log VALUES (1); END", "AFTER", "UPDATE"},
        {"create trigger v instead of delete on w begin delete from a; end", "INSTEAD OF", "DELETE"},
        {"CREATE TEMP TRIGGER IF NOT EXISTS main.before_insert AFTER DELETE ON a BEGIN SELECT 1; END", "AFTER",
         "DELETE"},
        {"CREATE TRIGGER \"before \"\"insert\"\" x\" AFTER UPDATE OF c ON a BEGIN SELECT 1; END", "AFTER", "UPDATE"},
        {"CREATE TRIGGER [after delete] BEFORE INSERT ON a BEGIN SELECT 1; END", "BEFORE", "INSERT"},
        {"CREATE TRIGGER t AFTER DELETE ON a WHEN old.kind = 'insert' BEGIN SELECT 1; END", "AFTER", "DELETE"},
        // No timing word: none is taken from a WHEN clause after the event.
        {"CREATE TRIGGER t UPDATE ON a WHEN new.x = 'after' BEGIN SELECT 1; END", "", "UPDATE"},
        {"CREATE TRIGGER insert_log AFTER UPDATE ON a BEGIN SELECT 1; END", "AFTER", "UPDATE"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto head = read_trigger_head(c.sql);
        EXPECT_EQ(head.timing, c.timing) << c.sql;
        EXPECT_EQ(head.event, c.event) << c.sql;
    }
}

}  // namespace
}  // namespace kestrova::db::introspect
