#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Streams of a compound file (the container of XLS and other legacy office
// files) held in memory. Every sector chain is walked at most once per sector
// and every sector number is checked against the file, so damaged or hostile
// bytes give an error instead of a loop or a read out of bounds.
namespace kestrova::documents {

inline constexpr std::string_view compound_file_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

struct CompoundFileError {
    enum class Kind { not_found, too_large, damaged };
    Kind kind = Kind::damaged;
    std::string message;
};

// The whole stream named `name` (compared without regard to ASCII case) that
// sits directly in the root storage, when it holds at most `cap` bytes.
std::expected<std::string, CompoundFileError> read_compound_stream(std::string_view file, std::string_view name,
                                                                   std::uint64_t cap);

}  // namespace kestrova::documents
