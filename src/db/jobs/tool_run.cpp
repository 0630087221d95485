/*
 * Starts client programs as child processes and prepares what they are given: arguments,
 * environment entries, and config file text holding a password. tool_spec yields a spec with all
 * three standard streams null; a caller adjusts it and hands it to run_tool. There the child is
 * spawned, its standard error is drained by a coroutine of its own, and the exit is awaited with
 * or without a cancel handle. A one-shot channel brings the collected text back before the result
 * is returned.
 */
#include "db/jobs/tool_run.hpp"

#include <array>
#include <cctype>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "db/jobs/wait.hpp"
#include "db/secret_store.hpp"
#include "platform/async_pipe.hpp"
#include "platform/process.hpp"
#include "util/oneshot.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::jobs {

namespace {

// The connection's sslmode in lower case with "-" for "_".
std::string tls_mode(const settings::DatabaseConnection& connection) {
    std::string mode;
    for (char c : connection.sslmode.value_or(""))
        mode.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return mode;
}

// Puts a backslash before each backslash and double quote, so that the text can stand between
// double quotes: a"b becomes a\"b.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Reads until the pipe ends or fails; either way the bytes read so far are sent, so the receiver
// gets an answer.
Task<void> collect_stderr(platform::AsyncPipe pipe, util::OneShot<std::string>::Sender done) {
    std::string bytes;
    std::array<char, 8192> buffer{};
    for (;;) {
        auto n = co_await pipe.read_some(buffer);
        if (!n || *n == 0) break;
        bytes.append(buffer.data(), *n);
    }
    // Decoded in one go at the end: a multi-byte character split between two reads would be
    // damaged if each piece were decoded alone.
    done.send(utf8::to_lossy(bytes));
}

}  // namespace

// Looks at the first character only: "-x" is refused, while "a-b" and an empty text pass
// unchanged.
std::expected<std::string, DbError> positional(std::string_view text, std::string_view what) {
    if (text.starts_with('-'))
        return std::unexpected(DbError::invalid_input(std::string(what) + " must not start with \"-\""));
    return std::string(text);
}

// Both parameters are references held across a suspension, so the caller must keep the connection
// and the pointer alive until the task ends.
Task<std::expected<std::optional<std::string>, DbError>> connection_password(
    const settings::DatabaseConnection& connection, const std::shared_ptr<const SecretStore>& secrets) {
    if (!connection.passwordKeychainRef) co_return std::optional<std::string>{};
    if (!secrets) co_return std::unexpected(DbError::credential("no secret store"));
    co_return co_await secrets->get_secret(*connection.passwordKeychainRef, connection.passwordKeychainRefFallback);
}

std::string mariadb_option_file(std::string_view password) {
    return "[client]\npassword=\"" + escaped(password) + "\"\n";
}

// Bytes below 0x20 and 0x7f become YAML hex escapes, a newline giving \x0a, so the value stays on
// one line. Bytes from 0x80 up are copied as they are.
std::string mongo_config_file(std::string_view password) {
    std::string out = "password: \"";
    // Unsigned on purpose: as a signed char, a byte from 0x80 up would be negative, pass the
    // "below 0x20" test and be escaped.
    for (unsigned char c : password) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"\n";
}

// The value goes through as written, without the spelling changes of tls_mode. An unset or empty
// mode adds no variable.
void add_postgres_tls(platform::ProcessSpec& spec, const settings::DatabaseConnection& connection) {
    if (connection.sslmode && !connection.sslmode->empty()) spec.env_set.emplace_back("PGSSLMODE", *connection.sslmode);
}

// "VERIFY_CA" reads as "verify-ca" and gives both options. A mode not listed, such as "prefer",
// gives none and leaves the choice to the program.
std::vector<std::string> mariadb_tls_options(const settings::DatabaseConnection& connection) {
    auto mode = tls_mode(connection);
    if (mode == "disable" || mode == "disabled") return {"--skip-ssl"};
    if (mode == "require" || mode == "required") return {"--ssl"};
    if (mode == "verify-ca" || mode == "verify-full" || mode == "verify-identity")
        return {"--ssl", "--ssl-verify-server-cert"};
    return {};
}

// "require" asks for TLS with the certificate checks off; the verify modes leave them on.
// "disable" adds nothing here, unlike in mariadb_tls_options.
std::vector<std::string> mongo_tls_options(const settings::DatabaseConnection& connection) {
    auto mode = tls_mode(connection);
    if (mode == "require" || mode == "required") return {"--ssl", "--tlsInsecure"};
    if (mode == "verify-ca" || mode == "verify-full" || mode == "verify-identity") return {"--ssl"};
    return {};
}

platform::ProcessSpec tool_spec(const std::filesystem::path& program, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = program.string();
    spec.args = std::move(args);
    spec.new_session = true;
    spec.std_in = platform::Stdio::null();
    spec.std_out = platform::Stdio::null();
    spec.std_err = platform::Stdio::null();
    return spec;
}

Task<std::expected<ToolRun, DbError>> run_tool(std::string label, platform::ProcessSpec spec,
                                               std::shared_ptr<CancelHandle> cancel) {
    auto child = platform::spawn(spec);
    if (!child) co_return std::unexpected(DbError::driver(label + " spawn: " + child.error().message()));
    std::optional<util::OneShot<std::string>::Receiver> stderr_text;
    // The reader has to start before the wait: a child that fills an unread pipe blocks on its
    // next write and never exits. The pipe is also moved out here because the child itself is
    // moved away below.
    if (child->stderr_pipe()) {
        auto [sender, receiver] = util::OneShot<std::string>::create();
        platform::AsyncPipe pipe(co_await asio::this_coro::executor, std::move(child->stderr_pipe()));
        asio::co_spawn(co_await asio::this_coro::executor, collect_stderr(std::move(pipe), std::move(sender)),
                       asio::detached);
        stderr_text.emplace(std::move(receiver));
    }
    ToolRun run;
    if (cancel) {
        auto waited = co_await wait_with_cancel(std::move(*child), cancel);
        if (!waited) co_return std::unexpected(DbError::driver(label + " wait: " + waited.error().message()));
        run.cancelled = waited->cancelled();
        // A cancelled run keeps the default status, so callers must look at cancelled before they
        // read it.
        if (waited->status) run.status = *waited->status;
    } else {
        auto waited = co_await child->wait();
        if (!waited) co_return std::unexpected(DbError::driver(label + " wait: " + waited.error().message()));
        run.status = *waited;
    }
    // The text is complete only at the pipe's end, so it is awaited after the exit. If the channel
    // gives nothing, stderr_text stays empty and the run still succeeds.
    if (stderr_text) {
        auto text = co_await stderr_text->wait();
        if (text) run.stderr_text = std::move(*text);
    }
    co_return run;
}

}  // namespace kestrova::db::jobs
