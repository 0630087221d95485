/*
 * Gives the settings tests their input texts and a clock with repeatable results. The clock is
 * passed to the document reader, so two reads of the same text, each with a fresh clock, can be
 * compared for equality.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "settings/read.hpp"
#include "support/test_paths.hpp"

namespace kestrova::settings::testing {

inline std::string fixture(const std::string& name) {
    // Binary mode keeps the bytes as they are on disk, with no newline conversion. A file that
    // cannot be opened yields an empty string.
    std::ifstream in(kestrova::test::test_data_dir().string() + "/settings/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ids and times that do not change between runs.
inline MigrationClock fixed_clock() {
    // The counter lives on the heap and is shared by copies of the id function, so copying the
    // clock does not restart the numbering. Each call of fixed_clock starts again at 1.
    auto n = std::make_shared<int>(0);
    return MigrationClock{[n] { return "00000000-0000-4000-8000-00000000000" + std::to_string(++*n); },
                          [] { return std::string("2025-06-01T12:00:00.5+00:00"); }};
}

}  // namespace kestrova::settings::testing
