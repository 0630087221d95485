# tools/route_table writes docs/api.md from the server's route table and the
# record declarations in the sources. The test_app program compares its output
# with the checked-in file, so it needs the tool built first; the test targets
# exist only once tests/ has been read, hence the deferred call.
add_executable(kestrova_route_table ${PROJECT_SOURCE_DIR}/tools/route_table.cpp ${PROJECT_SOURCE_DIR}/tools/api_records.cpp)
target_link_libraries(kestrova_route_table PRIVATE kestrova_lib)
# The bodies, answers and socket messages are read from the sources.
target_compile_definitions(kestrova_route_table PRIVATE KESTROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Beside the server binary, where the tests look for it.
set_target_properties(kestrova_route_table PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

function(kestrova_route_table_before_tests)
  if(TARGET test_app)
    add_dependencies(test_app kestrova_route_table)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kestrova_route_table_before_tests)
