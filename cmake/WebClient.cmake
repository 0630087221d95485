# The web client's files are turned into an embedded asset table at build time.
add_library(kestrova_web_assets INTERFACE)
