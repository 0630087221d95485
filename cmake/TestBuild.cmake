# The programs of a test build (the server, the test executable, the route
# table tool) are linked without position independence: such an executable
# needs no relocation at start, where the sanitizers' records cost a
# position-independent one most of a second. The optimised build keeps the
# default, position-independent executables.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

function(kestrova_test_build_executable target)
  if(KESTROVA_TESTS)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
