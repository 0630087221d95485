/*
 * Runs one of the repository's scripts as a child process and hands a test the verdict together
 * with the script's standard output.
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/process_spec.hpp"
#include "platform/run_captured.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {

struct ScriptCheck {
    bool passed = false;
    std::string output;
};

// Runs scripts/<name> with `args`; whether it passed and what it printed.
inline ScriptCheck run_script_check(const std::string& name, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = (source_dir() / "scripts" / name).string();
    spec.args = std::move(args);
    auto run = platform::run_captured_blocking(std::move(spec), std::chrono::seconds(300), 1 << 20);
    // No run result, unlike a failing exit status, still gives a failed check with a text the test
    // can print.
    if (!run) return {false, "the check did not run"};
    return {run->status.success(), run->stdout_text};
}

}  // namespace kestrova::test
