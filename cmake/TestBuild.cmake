# With the tests, the test programs are shared objects (tests/CMakeLists.txt)
# that reuse the support library's precompiled header, so the whole build is
# compiled position-independent, one code model for every unit. The programs
# the tests start are linked without it: an executable that is not
# position-independent needs no relocation of its own at start, where the
# sanitizers' records cost millions.
if(KESTROVA_TESTS)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()

function(kestrova_test_build_executable target)
  if(KESTROVA_TESTS)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
