# A library or program built with engine_unity(TARGET) compiles its sources
# in batches of 8, each batch one translation unit: most of a source's build
# goes on parsing the headers it shares with its neighbours, so a batch costs
# little more than one source. The sources of one batch then share their
# unnamed namespaces, so a target's file-local names must be distinct (the
# core's and gfx's files each keep helpers of the same names, State, G, Fail
# ..., and build file by file). -DENGINE_UNITY=OFF builds every source on
# its own.
option(ENGINE_UNITY "Build the libraries' sources in batches" ON)
function(engine_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ENGINE_UNITY} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# In a batch one source's includes serve the next, and a source can use a
# name that only a neighbour declares, so a source that misses an include
# still compiles there. With -DENGINE_CHECK_ALONE=ON the target
# check_alone, built with everything, parses each source that a test
# program's batch compiles once more on its own, with the program's flags
# (-fsyntax-only: no code is made; an empty object file marks a parsed
# source, cmake/ParseAlone.sh). Sources that compile with nothing before
# them anyway (outside batches, generated, the first of a batch) are left
# out. scripts/test sets it, and builds the libraries and programs file by
# file in its unsanitized tree, where they are compiled alone in any case.
#
# The parse is clang's when there is one, whatever compiles the tree: it
# reads the same headers (the same standard library) and so misses the same
# includes, in about 85% of g++'s CPU time (152 sources: 508 CPU seconds
# against 599, on 2 cores 258 s against 309).
option(ENGINE_CHECK_ALONE "Parse every batched source on its own too" OFF)
if(ENGINE_CHECK_ALONE AND NOT TARGET check_alone)
  add_custom_target(check_alone ALL)
  find_program(ENGINE_PARSE_CXX NAMES clang++ NO_CACHE)
  if(NOT ENGINE_PARSE_CXX)
    set(ENGINE_PARSE_CXX ${CMAKE_CXX_COMPILER})
  endif()
endif()
function(engine_check_alone target)
  if(ENGINE_CHECK_ALONE)
    # At the end of the target's folder, once its sources, their properties
    # and its flags are all set (a deferred call reads its arguments when it
    # runs, so the name goes in now).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL engine_check_alone_now [[${target}]])")
  endif()
endfunction()
function(engine_check_alone_now target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  set(alone "")
  set(index 0)
  foreach(src ${srcs})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${src} GENERATED)
    if(src MATCHES "\\.(cpp|cxx)$" AND NOT skip AND NOT generated)
      # A batch includes its sources in the target's order, so the first of
      # each batch already compiles with nothing before it.
      if(batch GREATER 0)
        math(EXPR place "${index} % ${batch}")
      else()
        set(place ${index})
      endif()
      if(NOT place EQUAL 0)
        list(APPEND alone ${src})
      endif()
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(NOT alone)
    return()
  endif()
  add_library(${target}_alone OBJECT ${alone})
  set_target_properties(${target}_alone PROPERTIES UNITY_BUILD OFF)
  # The target's own flags, and the libraries it links for theirs (outside
  # headers stay system headers).
  target_link_libraries(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  target_include_directories(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_alone PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  # GCC's own warning option for batches means nothing here, nor to clang.
  set(options $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  target_compile_options(${target}_alone PRIVATE $<FILTER:${options},EXCLUDE,^-Wno-subobject-linkage$> -fsyntax-only)
  set_property(TARGET ${target}_alone PROPERTY RULE_LAUNCH_COMPILE
               "sh ${CMAKE_SOURCE_DIR}/cmake/ParseAlone.sh <OBJECT> ${ENGINE_PARSE_CXX}")
  add_dependencies(check_alone ${target}_alone)
endfunction()
set(ENGINE_UNITY_APART core gfx)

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
  if(NOT name IN_LIST ENGINE_UNITY_APART)
    engine_unity(engine_${name})
  endif()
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

# How long ctest may take to list a sanitized test program's tests (see
# cmake/TestBatches.cmake): on a loaded machine seconds, but a timed-out
# listing would lose every test of the program.
set(ENGINE_TEST_DISCOVERY_TIMEOUT 300)
# ctest runs a test program's tests in batches of at most this many tests of
# one suite per process; tests whose full name ("Suite.Test") matches
# ENGINE_TEST_ALONE (set where the test programs are declared) run one per
# process.
set(ENGINE_TEST_BATCH 16 CACHE STRING "Tests of one suite that ctest runs in one process at most")
set(ENGINE_TEST_BATCHES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestBatches.cmake)

# The tests' shared support code (tests/support/*.cpp), built once and linked
# into every test program.
function(engine_test_support)
  if(TARGET engine_test_support)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_library(engine_test_support OBJECT ${support})
  target_include_directories(engine_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_CURRENT_BINARY_DIR}/support)
  # The leak checker's suppressions, built into every test program (and
  # named by path for the programs they start), read again whenever the file
  # changes.
  set(supp ${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${supp})
  file(READ ${supp} supp_text)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/support/LsanSuppressions.h.in
                 ${CMAKE_CURRENT_BINARY_DIR}/support/LsanSuppressions.h @ONLY)
endfunction()

# A test program is a unity build: its sources compile in batches of
# ENGINE_TEST_UNITY_BATCH files, each batch one translation unit. Parsing
# GoogleTest and the standard library and emitting their templates once more
# for every file cost more than the tests themselves, about two thirds of a
# test program's build. So the helpers in the unnamed namespaces and the
# file-scope statics of one test program's sources need distinct names, as if
# the program were one file. -DENGINE_TEST_UNITY=OFF builds each file on its
# own (quicker to rebuild after editing one test).
option(ENGINE_TEST_UNITY "Build each test program's sources in batches" ON)
set(ENGINE_TEST_UNITY_BATCH 8 CACHE STRING "Sources per batch of a test program (0: all)")

# engine_test_program(TARGET SOURCES ... LIBS ... [LABEL label]): a test
# program of the sources and the tests' support code, its tests discovered
# (and labelled) for ctest.
function(engine_test_program target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  engine_test_support()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE engine_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ENGINE_TEST_UNITY}
                        UNITY_BUILD_BATCH_SIZE ${ENGINE_TEST_UNITY_BATCH})
  engine_check_alone(${target})
  # Xlib's macros (InputFocus, None, Bool ...) clash with the engine's own
  # names, so a source that reaches Xlib (through the tests' private X
  # display) compiles on its own.
  foreach(src ${ARG_SOURCES})
    file(STRINGS ${src} xlib REGEX "#include [<\"](X11/|support/PrivateDisplay\\.h|DemoSession\\.h)")
    if(xlib)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(ENGINE_TEST_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a source included into a batch for a header, and a fixture
    # class in its unnamed namespace for one that every includer would
    # define anew; here each is defined once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # ctest lists the program's tests when it runs (the program may not be
  # built when CMake runs) and adds them in batches (cmake/TestBatches.cmake).
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches_include.cmake)
  string(CONCAT content
    "set(exe [==[$<TARGET_FILE:${target}>]==])\n"
    "set(target ${target})\n"
    "set(dir [==[${CMAKE_BINARY_DIR}/bin]==])\n"
    "set(batch ${ENGINE_TEST_BATCH})\n"
    "set(alone [==[${ENGINE_TEST_ALONE}]==])\n"
    "set(labels [==[${ARG_LABEL}]==])\n"
    "set(out [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_batches.cmake]==])\n"
    "set(timeout ${ENGINE_TEST_DISCOVERY_TIMEOUT})\n"
    "include([==[${ENGINE_TEST_BATCHES_SCRIPT}]==])\n")
  file(GENERATE OUTPUT ${include} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# engine_tests(SUBSYSTEM LIBS ...): one test program of tests/SUBSYSTEM/*.cpp
# labelled with the subsystem, and one of tests/SUBSYSTEM/gl/*.cpp labelled
# with the subsystem and "gl" (run under a virtual X server).
function(engine_tests sub)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  file(GLOB glsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/gl/*.cpp)
  string(REPLACE "-" "_" tname ${sub})
  if(srcs)
    engine_test_program(${tname}_tests SOURCES ${srcs} LIBS ${ARG_LIBS} LABEL ${sub})
  endif()
  if(glsrcs)
    engine_test_program(${tname}_gl_tests SOURCES ${glsrcs} LIBS ${ARG_LIBS})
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
