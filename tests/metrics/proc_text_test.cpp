/*
 * Feeds fixed text in the format of Linux /proc files to the parsers and compares the results with
 * figures worked out by hand. The samples cover CPU times, memory, one process's stat line, socket
 * tables and the NUL-separated command line, and include cut-short or missing input. The row tests
 * then check how a process's arguments and its kernel command name combine into the name and
 * command shown. No live /proc is read, so the outcome does not depend on the machine.
 */
#include "metrics/proc_text.hpp"

#include <gtest/gtest.h>

#include "metrics/sampler.hpp"

namespace kestrova::metrics {
namespace {

TEST(ProcText, CpuLineSumsTimesAndCountsIowaitAsIdle) {
    // The eight counted fields add up to 468; adding the last two would give 568 and count guest
    // time twice. Idle is 400 idle plus 5 iowait. The cpu0 line must not be added in.
    auto times = parse_cpu_times("cpu  10 2 30 400 5 6 7 8 90 10\ncpu0 1 1 1 1 1 1 1 1 0 0\n");
    ASSERT_TRUE(times);
    // Guest times (the last two) are already inside user and nice.
    EXPECT_EQ(times->total, 10u + 2 + 30 + 400 + 5 + 6 + 7 + 8);
    EXPECT_EQ(times->idle, 405u);
    EXPECT_FALSE(parse_cpu_times("intr 1 2 3\n"));
}

TEST(ProcText, MeminfoInBytes) {
    auto memory = parse_meminfo("MemTotal:       16000 kB\nMemFree:  100 kB\nMemAvailable:    4000 kB\n");
    EXPECT_EQ(memory.total_bytes, 16000u * 1024);
    EXPECT_EQ(memory.available_bytes, 4000u * 1024);
    // A missing MemAvailable gives 0; MemFree is not used in its place.
    auto missing = parse_meminfo("MemFree: 100 kB\n");
    EXPECT_EQ(missing.total_bytes, 0u);
    EXPECT_EQ(missing.available_bytes, 0u);
}

TEST(ProcText, PidStatWithAwkwardCommandName) {
    // Fields 14 and 15 are user and system ticks, 24 the resident pages.
    std::string stat =
        "4242 (my (odd) name) S 1 4242 4242 0 -1 4194560 100 0 0 0 "
        "70 30 0 0 20 0 1 0 12345 1000000 256 18446744073709551615\n";
    // The name holds spaces and parentheses of its own, so it has to end at the last ")" and
    // fields are counted from there: `S` is field 3, 70 and 30 are fields 14 and 15 (100 ticks
    // together), 256 is field 24. The value after it is the largest 64-bit unsigned number.
    auto parsed = parse_pid_stat(stat);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->comm, "my (odd) name");
    EXPECT_EQ(parsed->state, 'S');
    EXPECT_EQ(parsed->cpu_ticks, 100u);
    EXPECT_EQ(parsed->rss_pages, 256u);
    // A line that ends before the needed fields gives no result rather than zeros.
    EXPECT_FALSE(parse_pid_stat("4242 (cut short) S 1 2"));
}

TEST(ProcText, SocketTablePortsAndInodes) {
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5551 1 0 100 0 0 10 0\n"
        "   1: 0100007F:CC58 0100007F:0BB8 01 00000000:00000000 00:00000000 00000000  1000        0 5552 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:D000 0100007F:0BB8 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n";
    auto rows = parse_socket_table(table);
    ASSERT_EQ(rows.size(), 2u);  // a time-wait row has no owner (inode 0)
    // Ports are hexadecimal: 0BB8 is 3000 and CC58 is 52312. The second row has 0BB8 as its remote
    // port, so reading the wrong column would show up here.
    EXPECT_EQ(rows[0].local_port, 3000);
    EXPECT_EQ(rows[0].inode, 5551u);
    EXPECT_EQ(rows[1].local_port, 52312);
    EXPECT_EQ(rows[1].inode, 5552u);
    // An IPv6 address has 32 hex digits instead of 8, so the port must be found by its colon and
    // not by a fixed position; 1F90 is 8080.
    auto v6 = parse_socket_table(
        "header\n   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000        0 777 1 0 100 0 0 10 0\n");
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].local_port, 8080);
}

TEST(ProcessRow, NameAndCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string comm;
        std::string name;
        std::string cmd;
    };
    // The name is the last part of the first argument, split at "/" or "\". Where that gives
    // nothing usable ("/opt/..", "/", no arguments, invalid UTF-8) the kernel's `comm` steps in,
    // and if that is invalid too the name is empty. The command joins the arguments with spaces
    // and drops invalid ones, so "/bin/\xff", "ok", "bad\xfe" becomes "ok".
    const std::vector<Case> cases = {
        {{"/usr/bin/node", "server.js"}, "node", "node", "/usr/bin/node server.js"},
        {{"C:\\Tools\\my app.exe", "--port", "8080"}, "x", "my app.exe", "C:\\Tools\\my app.exe --port 8080"},
        {{"/opt/tool/./"}, "tool", "tool", "/opt/tool/./"},
        {{"/opt/.."}, "updir", "updir", "/opt/.."},
        {{"/"}, "root", "root", "/"},
        {{}, "kworker/0:1", "kworker/0:1", ""},
        {{"/bin/\xff", "ok", "bad\xfe"}, "sh", "sh", "ok"},
        {{}, "bad\xff", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comm);
        EXPECT_EQ(process_name(c.args, c.comm), c.name);
        EXPECT_EQ(process_command(c.args), c.cmd);
    }
}

TEST(ProcText, CmdlineSplitsAtNul) {
    using namespace std::string_literals;
    // The literal is split because "\0" followed by digits would be read as one octal escape,
    // "\010". The `s` suffix keeps the embedded NULs, at which a plain C string would end.
    EXPECT_EQ(split_cmdline("sleep\0"s
                            "1000\0"s),
              (std::vector<std::string>{"sleep", "1000"}));
    // A NUL ends an argument: the doubled one yields an empty argument in the middle, while the
    // final one opens no further argument.
    EXPECT_EQ(split_cmdline("a\0\0b\0"s), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_cmdline("").empty());
}

}  // namespace
}  // namespace kestrova::metrics
