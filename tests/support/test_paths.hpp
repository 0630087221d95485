#pragma once

#include <filesystem>

namespace kestrova::test {

// Where the checkout, the test data and the server binary under test are. Kept
// out of the compile flags of every test so that builds of several checkouts
// share the compiler cache.
std::filesystem::path source_dir();
std::filesystem::path test_data_dir();
std::filesystem::path server_binary();
// The protocol SDK's agents, installed by scripts/test-setup in the build folder.
std::filesystem::path sdk_agent_dir();
// The stand-in GPU management library built with the tests.
std::filesystem::path fake_nvml_library();

}  // namespace kestrova::test
