# The two built-in notification sounds are synthesised at build time by
# tools/make_notification_sounds and pulled into the library with .incbin.
add_executable(kestrova_make_notification_sounds ${PROJECT_SOURCE_DIR}/tools/make_notification_sounds.cpp)

set(KESTROVA_SOUNDS_GEN ${CMAKE_BINARY_DIR}/notification_sounds)
add_custom_command(
  OUTPUT ${KESTROVA_SOUNDS_GEN}/notification_sounds.S
         ${KESTROVA_SOUNDS_GEN}/abstract-sound4.wav
         ${KESTROVA_SOUNDS_GEN}/cow-mooing.wav
  COMMAND kestrova_make_notification_sounds ${KESTROVA_SOUNDS_GEN}
  DEPENDS kestrova_make_notification_sounds
  COMMENT "Synthesising the built-in notification sounds"
  VERBATIM)
set_source_files_properties(${KESTROVA_SOUNDS_GEN}/notification_sounds.S PROPERTIES
  OBJECT_DEPENDS "${KESTROVA_SOUNDS_GEN}/abstract-sound4.wav;${KESTROVA_SOUNDS_GEN}/cow-mooing.wav")
