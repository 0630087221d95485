#pragma once

namespace kestrova::app {

// The whole life of the process: start-up, serving, graceful shutdown.
// Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace kestrova::app
