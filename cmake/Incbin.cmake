# engine_incbin(TARGET FUNCTION fn FILES f1 [f2 ...] [NAMES n1 [n2 ...]])
# Embeds the files into TARGET as a generated C++ byte-array table and defines
# `void fn()`, which registers each file under its name (the file path as
# given when NAMES is omitted) for opening as "incbin::<name>". The table is
# regenerated whenever a listed file changes.
set(ENGINE_INCBIN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/IncbinGenerate.cmake)

function(engine_incbin target)
  cmake_parse_arguments(ARG "" "FUNCTION" "FILES;NAMES" ${ARGN})
  if(NOT ARG_FUNCTION OR NOT ARG_FILES)
    message(FATAL_ERROR "engine_incbin(${target}): FUNCTION and FILES are required")
  endif()
  if(NOT ARG_NAMES)
    set(ARG_NAMES ${ARG_FILES})
  endif()
  list(LENGTH ARG_FILES nfiles)
  list(LENGTH ARG_NAMES nnames)
  if(NOT nfiles EQUAL nnames)
    message(FATAL_ERROR "engine_incbin(${target}): FILES and NAMES differ in length")
  endif()
  set(abs "")
  foreach(f ${ARG_FILES})
    get_filename_component(a ${f} ABSOLUTE)
    list(APPEND abs ${a})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/incbin/${ARG_FUNCTION}.cpp)
  string(REPLACE ";" "|" files_arg "${abs}")
  string(REPLACE ";" "|" names_arg "${ARG_NAMES}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DFUNCTION=${ARG_FUNCTION}"
            "-DFILES=${files_arg}" "-DNAMES=${names_arg}" -P ${ENGINE_INCBIN_SCRIPT}
    DEPENDS ${abs} ${ENGINE_INCBIN_SCRIPT}
    COMMENT "Embedding files for ${ARG_FUNCTION}"
    VERBATIM)
  # Generated at build time: compiled on its own, outside the target's batches.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${out})
endfunction()
