#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <fstream>

#include "db/jobs/job.hpp"
#include "db/jobs/wait.hpp"
#include "platform/process.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::jobs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(JobRegistry, NewJobsAreWrittenWithAllKeysInOrder) {
    JobRegistry registry;
    auto made = create_job(registry, JobKind::install_tool, std::nullopt);
    auto info = test::run_task([&] { return made.job->snapshot(); });
    auto text = serialize(info);
    EXPECT_EQ(made.id.size(), 36u);
    EXPECT_EQ(made.id[14], '4');
    EXPECT_EQ(text, "{\"jobId\":\"" + made.id +
                        "\",\"kind\":\"install-tool\",\"status\":\"pending\",\"progress\":0.0,\"bytesTotal\":null,"
                        "\"bytesDone\":0,\"startedAt\":" +
                        std::to_string(info.startedAt) +
                        ",\"finishedAt\":null,\"error\":null,\"outputPath\":null,\"connectionId\":null,"
                        "\"message\":null,\"downloadable\":false,\"downloadFilename\":null,\"outputExists\":null}");
    EXPECT_EQ(get_job(registry, made.id), made.job);
    EXPECT_EQ(get_job(registry, "NOPE"), nullptr);
}

TEST(JobRegistry, CancellingSendsOnceAndLeavesFinalJobsAlone) {
    JobRegistry registry;
    auto running = create_job(registry, JobKind::backup, "c1");
    auto done = create_job(registry, JobKind::restore, "c1");
    test::run_task([&]() -> Task<void> {
        co_await mark_running(*running.job);
        auto events = running.job->events().subscribe();
        auto done_events = done.job->events().subscribe();
        co_await finish_job(*done.job, std::string());
        (void)done_events.try_recv();

        EXPECT_TRUE(co_await cancel_job(registry, running.id));
        auto first = events.try_recv();
        EXPECT_TRUE(first);
        if (first) {
            EXPECT_EQ(first->status, JobStatus::cancelled);
            EXPECT_TRUE(first->finishedAt);
        }
        EXPECT_TRUE(running.job->cancel_handle()->cancelled());
        EXPECT_TRUE(co_await cancel_job(registry, running.id));
        EXPECT_FALSE(events.try_recv());

        // An outcome after the cancellation is dropped.
        co_await finish_job(*running.job, std::unexpected(DbError::driver("pg_dump cancelled")));
        auto after = co_await running.job->snapshot();
        EXPECT_EQ(after.status, JobStatus::cancelled);
        EXPECT_FALSE(after.error);
        EXPECT_FALSE(events.try_recv());

        EXPECT_TRUE(co_await cancel_job(registry, done.id));
        auto finished = co_await done.job->snapshot();
        EXPECT_EQ(finished.status, JobStatus::succeeded);
        EXPECT_FALSE(done_events.try_recv());
        EXPECT_FALSE(co_await cancel_job(registry, "missing"));
    });
}

TEST(JobRegistry, OutcomesSetStatusProgressAndPath) {
    JobRegistry registry;
    auto ok = create_job(registry, JobKind::restore, "c");
    auto failed = create_job(registry, JobKind::backup, "c");
    auto with_path = create_job(registry, JobKind::backup, "c");
    test::run_task([&]() -> Task<void> {
        co_await finish_job(*ok.job, std::string());
        co_await finish_job(*failed.job, std::unexpected(DbError::driver("pg_dump exit status: exit code: 1")));
        co_await finish_job(*with_path.job, std::string("/tmp/x.dump"));
    });
    auto a = json::parse(serialize(test::run_task([&] { return ok.job->snapshot(); })));
    EXPECT_EQ(a["status"], "succeeded");
    EXPECT_EQ(a["progress"], 1.0);
    EXPECT_TRUE(a["outputPath"].is_null());
    auto b = json::parse(serialize(test::run_task([&] { return failed.job->snapshot(); })));
    EXPECT_EQ(b["status"], "failed");
    EXPECT_EQ(b["progress"], 0.0);
    EXPECT_EQ(b["error"], "driver error: pg_dump exit status: exit code: 1");
    auto c = json::parse(serialize(test::run_task([&] { return with_path.job->snapshot(); })));
    EXPECT_EQ(c["outputPath"], "/tmp/x.dump");
    EXPECT_EQ(test::run_task([&] { return list_jobs(registry); }).size(), 3u);
}

TEST(ExitStatusText, CodesAndSignals) {
    struct Case {
        platform::ExitStatus status;
        std::string text;
    } cases[] = {
        {platform::ExitStatus::exited(1), "exit code: 1"},
        {platform::ExitStatus::exited(0), "exit code: 0"},
        {platform::ExitStatus::exited(static_cast<int>(3221225477u)), "exit code: 0xc0000005"},
        {platform::ExitStatus::signalled(9), "signal: 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

platform::ProcessSpec shell(std::string script) {
    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", std::move(script)};
    return spec;
}

TEST(WaitWithCancel, AnsweresTheExitStatusOfAChildThatEnds) {
    auto cancel = std::make_shared<CancelHandle>();
    auto outcome = test::run_task([&]() -> Task<std::expected<ChildOutcome, platform::ProcessError>> {
        auto child = platform::spawn(shell("exit 3"));
        co_return co_await wait_with_cancel(std::move(*child), cancel);
    });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->cancelled());
    EXPECT_EQ(outcome->status->code(), 3);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(WaitWithCancel, CancellationEndsTheChildsWholeGroup) {
    test::TempDir dir;
    auto pid_file = dir.path() / "grandchild";
    auto cancel = std::make_shared<CancelHandle>();
    auto started = std::chrono::steady_clock::now();
    pid_t grandchild = 0;
    auto outcome = test::run_task([&]() -> Task<std::expected<ChildOutcome, platform::ProcessError>> {
        auto child = platform::spawn(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; wait"));
        // Cancelled once the grandchild is known, from inside the running wait.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto waiting = wait_with_cancel(std::move(*child), cancel);
        auto watcher = [&]() -> Task<void> {
            for (;;) {
                std::ifstream in(pid_file);
                if (in >> grandchild) break;
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            cancel->cancel();
        };
        asio::co_spawn(co_await asio::this_coro::executor, watcher(), asio::detached);
        co_return co_await std::move(waiting);
    });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(WaitWithCancel, AJobCancelledBeforeTheChildStartsEndsItAtOnce) {
    auto cancel = std::make_shared<CancelHandle>();
    cancel->cancel();
    auto outcome = test::run_task([&]() -> Task<std::expected<ChildOutcome, platform::ProcessError>> {
        auto child = platform::spawn(shell("sleep 60"));
        co_return co_await wait_with_cancel(std::move(*child), cancel);
    });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->cancelled());
}

}  // namespace
}  // namespace kestrova::db::jobs
