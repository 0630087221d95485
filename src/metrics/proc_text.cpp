/*
 * Turns the text of /proc files into figures and rows. The parsers work on string views and open
 * nothing; read_proc_file does the reading, and the sampler passes its text on to them. Fields are
 * cut off the front of a view by next_field and converted by parse_number, which takes a field
 * whole or not at all. Malformed or missing input ends as nullopt, zeros or a skipped row.
 */
#include "metrics/proc_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "platform/fd.hpp"

namespace kestrova::metrics {

namespace {

// Stops at a newline without consuming it, so once a line is used up each further call returns an
// empty field.
std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n') ++end;
    auto field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

template <class N>
bool parse_number(std::string_view field, N& out, int base = 10) {
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "12kB". An empty field or a value too large for N fails through the error code.
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out, base);
    return error == std::errc() && end == field.data() + field.size();
}

std::string_view line_starting(std::string_view text, std::string_view prefix) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        // The prefix has to carry its own delimiter: "cpu " matches the summary line but not
        // "cpu0".
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        pos = end + 1;
    }
    return {};
}

std::uint64_t meminfo_bytes(std::string_view meminfo, std::string_view key) {
    auto rest = line_starting(meminfo, key);
    std::uint64_t kib = 0;
    if (!parse_number(next_field(rest), kib)) return 0;
    // The unit after the number is not read: 2048 kB becomes 2097152 bytes.
    return kib * 1024;
}

}  // namespace

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat) {
    auto rest = line_starting(proc_stat, "cpu ");
    CpuTimes times;
    // user nice system idle iowait irq softirq steal; guest times are already in user and nice.
    for (int column = 0; column < 8; ++column) {
        auto field = next_field(rest);
        if (field.empty()) break;
        std::uint64_t ticks = 0;
        if (!parse_number(field, ticks)) return std::nullopt;
        times.total += ticks;
        // Idle and iowait both count as idle: "cpu 100 0 50 800 50" gives total 1000 and idle 850.
        if (column == 3 || column == 4) times.idle += ticks;
    }
    if (times.total == 0) return std::nullopt;
    return times;
}

MemoryFigures parse_meminfo(std::string_view meminfo) {
    MemoryFigures out{meminfo_bytes(meminfo, "MemTotal:"), meminfo_bytes(meminfo, "MemAvailable:")};
    // sample_metrics subtracts available from total in unsigned arithmetic, which would wrap
    // without this cap.
    if (out.available_bytes > out.total_bytes) out.available_bytes = out.total_bytes;
    return out;
}

std::optional<PidStat> parse_pid_stat(std::string_view stat) {
    // The command name may hold spaces and parentheses: it runs to the last ")".
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    PidStat out;
    // For "7 (a) b) S" the name is "a) b".
    out.comm = std::string(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name, counted from 3 as proc(5) numbers them.
    std::uint64_t utime = 0, stime = 0;
    for (int number = 3; number <= 24; ++number) {
        auto field = next_field(rest);
        if (field.empty()) return std::nullopt;
        if (number == 3) out.state = field.front();
        if (number == 14 && !parse_number(field, utime)) return std::nullopt;
        if (number == 15 && !parse_number(field, stime)) return std::nullopt;
        if (number == 24) {
            std::int64_t rss = 0;
            if (!parse_number(field, rss)) return std::nullopt;
            // The field is parsed as signed, so a negative count becomes 0 instead of a huge
            // unsigned one.
            out.rss_pages = rss > 0 ? static_cast<std::uint64_t>(rss) : 0;
        }
    }
    out.cpu_ticks = utime + stime;
    return out;
}

std::vector<std::string> split_cmdline(std::string_view cmdline) {
    std::vector<std::string> args;
    while (!cmdline.empty()) {
        auto end = cmdline.find('\0');
        if (end == std::string_view::npos) end = cmdline.size();
        args.emplace_back(cmdline.substr(0, end));
        // A last argument without its NUL would make end + 1 exceed the size. Empty arguments in
        // the middle are kept, while a final NUL adds none.
        cmdline.remove_prefix(std::min(end + 1, cmdline.size()));
    }
    return args;
}

std::vector<SocketRow> parse_socket_table(std::string_view table) {
    std::vector<SocketRow> rows;
    auto first_end = table.find('\n');
    if (first_end == std::string_view::npos) return rows;
    table.remove_prefix(first_end + 1);  // the heading
    while (!table.empty()) {
        auto end = table.find('\n');
        if (end == std::string_view::npos) end = table.size();
        std::string_view line = table.substr(0, end);
        // The table moves on before the row is parsed, so the continue statements below cannot
        // repeat a row.
        table.remove_prefix(std::min(end + 1, table.size()));
        next_field(line);  // "sl"
        auto local = next_field(line);
        auto colon = local.rfind(':');
        SocketRow row;
        // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
        if (colon == std::string_view::npos || !parse_number(local.substr(colon + 1), row.local_port, 16)) continue;
        // rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        for (int skip = 0; skip < 7; ++skip) next_field(line);
        // Inode 0 marks a row without an open socket behind it, such as one in TIME_WAIT, which no
        // process could be matched to.
        if (!parse_number(next_field(line), row.inode) || row.inode == 0) continue;
        rows.push_back(row);
    }
    return rows;
}

std::optional<std::string> read_proc_file(const std::string& path) {
    platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        // /proc files do not report a usable size, so reading goes on until 0 bytes come back. An
        // error midway drops the partial text.
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace kestrova::metrics
