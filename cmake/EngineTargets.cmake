# engine_subsystem(NAME DEPS ... PACKAGES ...): a static library of every
# source in engine/NAME (and its detail/ folder), linked to the subsystems
# below it that it uses (DEPS) and to outside packages.
function(engine_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(engine_${name} STATIC ${srcs})
  target_include_directories(engine_${name} PUBLIC ${CMAKE_SOURCE_DIR}/engine ${CMAKE_SOURCE_DIR})
  set_property(TARGET engine_${name} PROPERTY ENGINE_DEPS ${ARG_DEPS})
  target_link_libraries(engine_${name} PUBLIC ${ARG_PACKAGES})
  set_property(GLOBAL APPEND PROPERTY ENGINE_SUBSYSTEMS engine_${name})
endfunction()

# Links each subsystem to those it names that exist; run once all are defined
# (a library can name one defined after it).
function(engine_link_subsystems)
  get_property(subsystems GLOBAL PROPERTY ENGINE_SUBSYSTEMS)
  foreach(lib ${subsystems})
    get_property(deps TARGET ${lib} PROPERTY ENGINE_DEPS)
    foreach(dep ${deps})
      if(TARGET ${dep})
        target_link_libraries(${lib} PUBLIC ${dep})
      endif()
    endforeach()
  endforeach()
endfunction()

# Listing a sanitized test program's tests on a loaded machine can take far
# longer than CMake's default of 5 seconds; a timed-out listing loses every
# test of the program.
set(ENGINE_TEST_DISCOVERY_TIMEOUT 300)

# engine_tests(SUBSYSTEM LIBS ...): one test program of tests/SUBSYSTEM/*.cpp
# labelled with the subsystem, and one of tests/SUBSYSTEM/gl/*.cpp labelled
# with the subsystem and "gl" (run under a virtual X server).
function(engine_tests sub)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  file(GLOB glsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/gl/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  string(REPLACE "-" "_" tname ${sub})
  if(srcs)
    add_executable(${tname}_tests ${srcs} ${support})
    target_link_libraries(${tname}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${tname}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${tname}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${ENGINE_TEST_DISCOVERY_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES LABELS "${sub}")
  endif()
  if(glsrcs)
    add_executable(${tname}_gl_tests ${glsrcs} ${support})
    target_link_libraries(${tname}_gl_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${tname}_gl_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${tname}_gl_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${ENGINE_TEST_DISCOVERY_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    # Discovery flattens a list of labels into separate properties, so the two
    # labels are set by a script of ours that runs after the discovered tests
    # are added.
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${tname}_gl_labels.cmake)
    file(WRITE ${labels}
      "if(${tname}_gl_tests_TESTS)\n"
      "  set_tests_properties(\${${tname}_gl_tests_TESTS} PROPERTIES LABELS \"${sub}\;gl\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
  endif()
endfunction()
include(Incbin)
