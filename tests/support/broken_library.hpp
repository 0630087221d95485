#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Library files the loader must refuse before mapping them: copies of a good
// library cut short or marked for another machine, and things that are no
// library at all (a FIFO, whose open would wait for a writer).
namespace kestrova::test {

struct BrokenLibrary {
    std::string name;
    std::string reason;  // what the refusal says after the file's name
    // Writes the broken file at `at` from the good library `good`.
    void (*make)(const std::filesystem::path& good, const std::filesystem::path& at);
};

const std::vector<BrokenLibrary>& broken_libraries();

}  // namespace kestrova::test
