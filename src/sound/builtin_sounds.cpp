/*
 * Wraps the WAV bytes linked into the program between begin and end symbols as views, so nothing
 * is copied and the returned references stay valid until the program ends.
 */
#include "sound/builtin_sounds.hpp"

// Emitted by tools/make_notification_sounds (notification_sounds.S).
extern "C" const char kestrova_sound_abstract_begin[];
extern "C" const char kestrova_sound_abstract_end[];
extern "C" const char kestrova_sound_cow_mooing_begin[];
extern "C" const char kestrova_sound_cow_mooing_end[];

namespace kestrova::sound {

namespace {

std::string_view blob(const char* begin, const char* end) {
    // The end symbol sits one past the last byte, so the difference is the length.
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

const BuiltinSound& builtin_sound(std::string_view name) {
    static const BuiltinSound abstract{"abstract-sound4.wav",
                                       blob(kestrova_sound_abstract_begin, kestrova_sound_abstract_end)};
    static const BuiltinSound cow{"cow-mooing.wav",
                                  blob(kestrova_sound_cow_mooing_begin, kestrova_sound_cow_mooing_end)};
    return name == "cow-mooing" ? cow : abstract;
}

}  // namespace kestrova::sound
