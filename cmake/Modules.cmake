# The server's modules (src/platform/module.hpp): each is built from the
# sources of ours that speak one heavy library, links that library and nothing
# of ours, and lands as modules/kestrova-<name>.so beside the server (and beside
# the test programs' shared library). Its calls into our code resolve, when it
# is loaded, against the process: the server exports its symbols for that.
#   kestrova_module(<name> SOURCES <files under src/> LIBRARIES <libraries>)
function(kestrova_module name)
  cmake_parse_arguments(MODULE "" "" "SOURCES;LIBRARIES" ${ARGN})
  list(TRANSFORM MODULE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/)
  add_library(kestrova-${name} MODULE ${MODULE_SOURCES})
  # Compiled as the library's units are.
  target_include_directories(kestrova-${name} PRIVATE $<TARGET_PROPERTY:kestrova_lib,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(kestrova-${name} PRIVATE $<TARGET_PROPERTY:kestrova_lib,INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(kestrova-${name} PRIVATE $<TARGET_PROPERTY:kestrova_lib,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(kestrova-${name} PRIVATE ${KESTROVA_HEADER_LIBRARIES} ${MODULE_LIBRARIES})
  # Only the entry is visible: the module's own functions never stand in for
  # the server's, nor the server's for its own.
  set_target_properties(kestrova-${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_MODULE_TARGETS kestrova-${name})
endfunction()

# Links the library into a program that loads modules: whole, so that every
# function a module calls is there, and with the program's symbols exported.
# The program is built after the modules and the module programs.
function(kestrova_link_server_library target)
  get_target_property(kind kestrova_lib TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kestrova_lib>")
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  else()
    target_link_libraries(${target} PRIVATE kestrova_lib)
  endif()
  get_property(modules GLOBAL PROPERTY KESTROVA_MODULE_TARGETS)
  get_property(programs GLOBAL PROPERTY KESTROVA_MODULE_PROGRAMS)
  list(REMOVE_ITEM programs ${target})
  add_dependencies(${target} ${modules} ${programs})
endfunction()

# A program that runs a module in a child process of the server, where a crash
# of its library ends that child only: linked as the server is and placed
# among the modules, where the server and the test programs look for it.
#   kestrova_module_program(<name> <files under src/>)
function(kestrova_module_program name)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/src/ OUTPUT_VARIABLE sources)
  add_executable(${name} ${sources})
  kestrova_link_server_library(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_MODULE_PROGRAMS ${name})
endfunction()
