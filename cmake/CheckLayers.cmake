# Checks that the engine's folders include one another only downwards:
#   cmake -DENGINE_DIR=<repo>/engine -P CheckLayers.cmake
# Each folder may include its own headers and those of the folders listed
# before it. An include that runs upwards is an error unless it is listed in
# ALLOWED below with the reason it stays.
cmake_minimum_required(VERSION 3.25)
set(LAYERS core resources gfx entity physics mesh render terrain audio world loaders startup)

# "file|included header" pairs that still run upwards, each with why (none
# left).
set(ALLOWED "")

if(NOT ENGINE_DIR)
  message(FATAL_ERROR "ENGINE_DIR is not set")
endif()
set(errors "")
set(used_allowed "")
foreach(layer ${LAYERS})
  list(FIND LAYERS ${layer} rank)
  file(GLOB_RECURSE files RELATIVE ${ENGINE_DIR}
       ${ENGINE_DIR}/${layer}/*.h ${ENGINE_DIR}/${layer}/*.hpp ${ENGINE_DIR}/${layer}/*.cpp ${ENGINE_DIR}/${layer}/*.c)
  foreach(f ${files})
    file(STRINGS ${ENGINE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" folder "${header}")
      list(FIND LAYERS ${folder} target)
      if(target GREATER rank)
        if("${f}|${header}" IN_LIST ALLOWED)
          list(APPEND used_allowed "${f}|${header}")
        else()
          string(APPEND errors "  ${f} includes ${header} (${layer} is below ${folder})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
foreach(a ${ALLOWED})
  if(NOT a IN_LIST used_allowed)
    message(STATUS "${a} is no longer included: drop it from the list")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "Includes that run from a lower folder to a higher one:\n${errors}")
endif()
list(LENGTH used_allowed kept)
message(STATUS "Every include runs downwards (${LAYERS}) but the ${kept} listed")
