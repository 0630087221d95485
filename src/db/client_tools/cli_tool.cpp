#include "db/client_tools/cli_tool.hpp"

#include "record/engine.hpp"
