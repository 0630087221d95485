# The web client's files (web/) become an embedded asset table at build time.
# tools/embed_web_assets writes the stored bytes as one blob, which the
# assembler pulls in with .incbin, and a generated table of routes, digests,
# content types and offsets. The server executable links the result; with the
# tests on, the shared library holds it (the web client's tests read it there).
add_executable(kestrova_embed_web_assets ${PROJECT_SOURCE_DIR}/tools/embed_web_assets.cpp)
target_link_libraries(kestrova_embed_web_assets PRIVATE PkgConfig::BROTLI PkgConfig::OPENSSL PkgConfig::ZLIB)

set(KESTROVA_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(KESTROVA_WEB_GEN ${CMAKE_BINARY_DIR}/web_assets)
file(GLOB_RECURSE KESTROVA_WEB_FILES CONFIGURE_DEPENDS ${KESTROVA_WEB_DIR}/*)

add_custom_command(
  OUTPUT ${KESTROVA_WEB_GEN}/web_assets.cpp ${KESTROVA_WEB_GEN}/web_assets.S ${KESTROVA_WEB_GEN}/web_assets.bin
  COMMAND kestrova_embed_web_assets ${KESTROVA_WEB_DIR} ${KESTROVA_WEB_GEN}
  DEPENDS kestrova_embed_web_assets ${KESTROVA_WEB_FILES}
  COMMENT "Embedding the web client"
  VERBATIM)
set_source_files_properties(${KESTROVA_WEB_GEN}/web_assets.S PROPERTIES
  OBJECT_DEPENDS ${KESTROVA_WEB_GEN}/web_assets.bin)

add_library(kestrova_web_assets STATIC ${KESTROVA_WEB_GEN}/web_assets.cpp ${KESTROVA_WEB_GEN}/web_assets.S)
target_include_directories(kestrova_web_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)

