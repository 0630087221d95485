#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace bench {

// The child side of KestrovaServer: serves the terminal socket route on
// loopback, prints its port, then starts one terminal per line of standard
// input (a shell command) and prints its id; ends at the end of input.
int serve_terminals();

// Kestrova's terminal socket route in a child process of its own (this
// program with --serve), so its CPU time and memory are measured apart from
// the clients'.
class KestrovaServer {
public:
    KestrovaServer();
    ~KestrovaServer();
    // Starts `/bin/sh -c command` in a new terminal; answers its id.
    std::string start_terminal(const std::string& command);
    std::string socket_target(const std::string& id) const { return "/ws/" + id; }
    pid_t pid() const { return process_->pid(); }
    unsigned short port() const { return port_; }

private:
    std::string read_line();

    std::optional<kestrova::platform::Process> process_;
    kestrova::platform::Fd to_child_;
    kestrova::platform::Fd from_child_;
    unsigned short port_ = 0;
};

// Jupyter Server from Debian (tornado and terminado) with /bin/sh as the
// terminals' shell, in a folder of its own.
class JupyterServer {
public:
    // Whether Debian's python3 has jupyter_server and terminado.
    static bool available();

    JupyterServer();
    ~JupyterServer();
    // A new terminal; answers its name.
    std::string start_terminal();
    void delete_terminal(const std::string& name);
    std::string socket_target(const std::string& name) const;
    pid_t pid() const { return process_->pid(); }
    unsigned short port() const { return port_; }

private:
    std::filesystem::path folder_;
    std::optional<kestrova::platform::Process> process_;
    unsigned short port_ = 0;
};

}  // namespace bench
