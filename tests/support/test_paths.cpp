/*
 * Turns path macros supplied by the build into functions; the agent folder and the NVML library
 * are found by fixed names below the build folder.
 */
#include "support/test_paths.hpp"

namespace kestrova::test {

std::filesystem::path source_dir() { return KESTROVA_SOURCE_DIR; }
std::filesystem::path test_data_dir() { return KESTROVA_TEST_DATA_DIR; }
std::filesystem::path server_binary() { return KESTROVA_BINARY; }
std::filesystem::path sdk_agent_dir() { return std::filesystem::path(KESTROVA_BUILD_DIR) / "sdk-agent"; }
std::filesystem::path fake_nvml_library() {
    return std::filesystem::path(KESTROVA_BUILD_DIR) / "tests" / "fake_nvml.so";
}

}  // namespace kestrova::test
