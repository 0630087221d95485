#pragma once

#include <string>
#include <string_view>

namespace kestrova::terminal {

// Decodes UTF-8 that arrives in arbitrary pieces. Complete characters come out
// at once; a character cut at the end of a piece (at most 3 bytes) waits for
// the next piece; bytes that can never form a character come out as U+FFFD, one
// per maximal invalid run, so nothing valid around them is lost.
class Utf8Stream {
public:
    std::string decode(std::string_view bytes);
    // The same for bytes it may keep: text that needs no change is handed back as it is.
    std::string decode_owned(std::string bytes);
    // The bytes held back for the next piece.
    std::string_view carry() const { return carry_; }

private:
    std::string carry_;
};

// The text of `bytes` with invalid sequences replaced by U+FFFD and an
// incomplete character at the very end left out.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kestrova::terminal
