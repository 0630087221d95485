/*
 * Triggers a background save over one Redis connection and detects its end by polling LASTSAVE
 * until it passes the value read beforehand. redis_manifest turns such a timestamp into JSON that
 * tells the user to copy the .rdb file by hand, as the snapshot itself stays on the Redis host.
 */
#include "db/jobs/redis_snapshot.hpp"

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "db/driver/redis_link.hpp"

namespace kestrova::db::jobs {

std::expected<std::int64_t, DbError> take_redis_snapshot(const settings::DatabaseConnection& connection,
                                                         const std::optional<std::string>& password,
                                                         SnapshotWait wait) {
    auto fail = [](std::string_view step, const DbError& error) {
        return std::unexpected(DbError::driver(std::string(step) + error.text));
    };
    driver::redis_link::Login login{
        connection.host.value_or("localhost"), connection.port.value_or(6379), {}, password};
    // A user name goes along only with a password; an empty one counts as absent.
    if (password && connection.username && !connection.username->empty()) login.username = connection.username;
    auto context = driver::redis_link::connect(login);
    if (!context) return fail("redis init: ", context.error());
    constexpr std::string_view lastsave[] = {"LASTSAVE"};
    constexpr std::string_view bgsave[] = {"BGSAVE"};
    constexpr std::string_view quit[] = {"QUIT"};
    // Read before BGSAVE: a quick save could otherwise become the baseline itself, and the loop
    // would wait for a change that had already happened.
    auto before = driver::redis_link::send_for_integer(context->get(), lastsave);
    if (!before) return fail("redis lastsave pre: ", before.error());
    // A save already running answers an error; the wait below decides.
    (void)driver::redis_link::send(context->get(), bgsave);
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::this_thread::sleep_for(wait.poll);
        waited += wait.poll;
        auto now = driver::redis_link::send_for_integer(context->get(), lastsave);
        if (!now) return fail("redis lastsave poll: ", now.error());
        if (*now > *before) {
            (void)driver::redis_link::send(context->get(), quit);
            return *now;
        }
        // Counts the sleeps alone, not the time spent in Redis calls. With the defaults the 60th
        // poll reaches 30000 ms, which is not over the limit, so the 61st, at 30500 ms, is the
        // last.
        if (waited > wait.limit)
            return std::unexpected(DbError::driver("redis BGSAVE timed out; consider increasing the wait"));
    }
}

std::string redis_manifest(std::int64_t lastsave) {
    // ordered_json keeps the keys in the order they are added.
    nlohmann::ordered_json manifest;
    manifest["kind"] = "redis-backup";
    manifest["instructions"] =
        "On the Redis host run `CONFIG GET dir` and `CONFIG GET dbfilename`, then copy the .rdb file to this path "
        "manually.";
    manifest["lastsaveTimestamp"] = lastsave;
    return manifest.dump(2);
}

}  // namespace kestrova::db::jobs
