# Unity builds: the sources of one top-level folder (src/db, src/routes, a test
# program) are compiled together, sixteen per unit, in path order. Most of a
# fresh build's time goes into generating the same template code (Asio, Beast,
# the JSON library, the standard library, records) in every unit that uses it;
# a unit of sixteen generates it once. An edit recompiles the sixteen files of
# its unit. Units group by top-level folder, so a new file moves only its own
# folder's units. Names at file scope (anonymous namespaces) must therefore
# differ between neighbouring files of a folder. Sources with their own compile
# settings (include folders, no precompiled header) are compiled alone by CMake.
option(KESTROVA_UNITY_BUILD "Compile the sources of a top-level folder together, sixteen per unit" ON)
set(KESTROVA_UNITY_GROUP_SIZE 16)

function(kestrova_unity_groups target)
  if(NOT KESTROVA_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(root ${target} SOURCE_DIR)
  list(SORT sources)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    file(RELATIVE_PATH relative ${root} ${source})
    string(REGEX REPLACE "/.*" "" folder "${relative}")
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED files_in_${key})
      set(files_in_${key} 0)
    endif()
    math(EXPR group "${files_in_${key}} / ${KESTROVA_UNITY_GROUP_SIZE}")
    math(EXPR files_in_${key} "${files_in_${key}} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # The files of a unit count as headers of the unit's file, so g++ warns that
  # a type from an anonymous namespace is used by a coroutine frame "in a header".
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
