# Checks that the engine's layers include one another only downwards:
#   cmake -DSOURCE_DIR=<repo> -P CheckLayers.cmake
# Each layer (cmake/Layers.cmake, bottom to top) may include its own headers
# and those of the layers before it. An include that runs upwards is an error
# unless it is listed in ALLOWED below with the reason it stays. A layer's
# detail/ headers are its own: another layer that includes one is an error
# too (what another layer needs belongs in the layer's face).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# "file|included header" pairs that still run upwards, each with why (none
# left).
set(ALLOWED "")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(errors "")
set(used_allowed "")
foreach(layer ${ENGINE_LAYERS})
  list(FIND ENGINE_LAYERS ${layer} rank)
  engine_layer_folder(${layer} folder)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.c)
  foreach(f ${files})
    file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" included "${header}")
      list(FIND ENGINE_LAYERS ${included} target)
      if(target GREATER rank)
        if("${f}|${header}" IN_LIST ALLOWED)
          list(APPEND used_allowed "${f}|${header}")
        else()
          string(APPEND errors "  ${f} includes ${header} (${layer} is below ${included})\n")
        endif()
      elseif(target GREATER_EQUAL 0 AND NOT included STREQUAL layer AND header MATCHES "^[a-z]+/detail/")
        string(APPEND errors "  ${f} includes ${header} (a detail of ${included})\n")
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
  message(FATAL_ERROR "Includes that run from a lower layer to a higher one, or into another's detail:\n${errors}")
endif()
list(LENGTH used_allowed kept)
string(JOIN " " order ${ENGINE_LAYERS})
message(STATUS "Every include runs downwards (${order}) but the ${kept} listed")
