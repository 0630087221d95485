#pragma once

#include <mutex>
#include <string>

namespace kestrova::search {

// The ripgrep program searches run. Whether it can be run is probed once
// ("rg --version" must start and exit 0) and kept for the process's life, so
// installing or removing it later takes a restart.
class RgProgram {
public:
    explicit RgProgram(std::string program = "rg") : program_(std::move(program)) {}

    const std::string& program() const { return program_; }
    bool available() const;

    // The "rg" found on the server's search path.
    static const RgProgram& system();

private:
    std::string program_;
    mutable std::once_flag probed_;
    mutable bool available_ = false;
};

}  // namespace kestrova::search
