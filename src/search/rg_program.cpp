/*
 * Answers whether ripgrep can be run by starting it once with a bounded wait and keeping the
 * outcome in the instance.
 */
#include "search/rg_program.hpp"

#include <chrono>

#include "platform/process.hpp"

namespace kestrova::search {

namespace {

bool probe(const std::string& program) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--version"};
    auto process = platform::spawn(spec);
    if (!process) return false;
    auto status = process->wait_for(std::chrono::seconds(30));
    return status && status->success();  // a probe that hangs is ended by the Process
}

}  // namespace

bool RgProgram::available() const {
    // Concurrent first callers all block here until the single probe finishes, which can take
    // thirty seconds.
    std::call_once(probed_, [this] { available_ = probe(program_); });
    return available_;
}

const RgProgram& RgProgram::system() {
    static const RgProgram rg;
    return rg;
}

}  // namespace kestrova::search
