/*
 * Hands out one coroutine mutex per directory text and logs how long a caller waited for it.
 * acquire finds or makes the mutex through mutex_for, awaits it between two clock readings, and
 * returns a guard that keeps both the mutex and the lock. format_wait turns the wait into text for
 * the log line.
 */
#include "git/write_lock.hpp"

#include "platform/paths.hpp"
#include "util/logger.hpp"

namespace kestrova::git {

namespace {

std::string decimal(std::int64_t whole, std::int64_t fraction, int fraction_digits) {
    std::string text = std::to_string(whole);
    if (fraction == 0) return text;
    std::string digits = std::to_string(fraction);
    // Leading zeros carry value: 1'004'000'000 ns leaves the fraction 4000000, padded to
    // "004000000" and trimmed to give "1.004".
    digits.insert(0, fraction_digits - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return text + "." + digits;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string format_wait(std::chrono::nanoseconds wait) {
    const std::int64_t ns = wait.count();
    if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
    return decimal(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
}

std::shared_ptr<util::AsyncMutex> WriteLocks::mutex_for(const std::string& key) {
    // Guards the map alone and is released before the caller awaits the directory's lock.
    std::lock_guard lock(map_mutex_);
    auto& mutex = locks_[key];
    if (!mutex) mutex = std::make_shared<util::AsyncMutex>();
    return mutex;
}

Task<WriteLocks::Guard> WriteLocks::acquire(std::filesystem::path dir) {
    const std::string dir_text = dir.string();
    // This literal path also where ".git" is a file: the line is a hint, not a check.
    const std::filesystem::path probe = dir / ".git" / "index.lock";
    const auto log = logging::get("kestrova::git");
    log->debug("[GIT_LOCK] acquiring write lock for " + dir_text +
               " | index.lock exists before acquire: " + flag(platform::path_exists(probe)));
    const auto started = clock_();
    auto mutex = mutex_for(dir_text);
    auto guard = co_await mutex->lock();
    if (!guard) co_return Guard(std::move(mutex), std::move(guard));
    // Keeps the wait at zero if the supplied clock runs backwards.
    const auto waited = std::max(clock_() - started, std::chrono::steady_clock::duration{});
    const std::string after = " | index.lock exists after acquire: " + flag(platform::path_exists(probe));
    // The cast drops fractions, so a wait of 5.9 ms still counts as immediate.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() <= 5)
        log->debug("[GIT_LOCK] acquired write lock for " + dir_text + " immediately" + after);
    else
        log->debug("[GIT_LOCK] acquired write lock for " + dir_text + " after " + format_wait(waited) +
                   " (was contended)" + after);
    co_return Guard(std::move(mutex), std::move(guard));
}

}  // namespace kestrova::git
