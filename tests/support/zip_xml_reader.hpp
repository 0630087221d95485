#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

struct ZipEntry {
    std::string name;
    std::string content;
    std::time_t mtime = 0;
    bool deflated = false;
};

// Every entry of a ZIP archive held in memory, in archive order.
std::vector<ZipEntry> read_zip(std::string_view bytes);

// Whether libxml2 reads the text as well-formed XML (no network, no entities loaded).
bool well_formed(std::string_view xml);

}  // namespace kestrova::test
