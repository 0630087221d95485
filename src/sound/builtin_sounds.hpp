#pragma once

#include <string_view>

namespace kestrova::sound {

// A sound built into the program: a complete WAV file and the name it is
// written out under for the player.
struct BuiltinSound {
    std::string_view file_name;
    std::string_view bytes;
};

// "abstract" (abstract-sound4.wav, the default) and "cow-mooing" (cow-mooing.wav);
// any other name gives "abstract".
const BuiltinSound& builtin_sound(std::string_view name);

}  // namespace kestrova::sound
