# Read by ctest (through a test program's TEST_INCLUDE_FILES entry, which sets
# the variables below): adds the program's tests in batches, each one process
# that runs up to `batch` consecutive tests of one suite. A sanitized test
# program's start and exit cost about 0.15 s, and a GL one's window another
# 0.35 s: more than most tests take, paid once per batch instead of per test.
# A batch is named "Suite.*" when it holds the whole suite and "Suite.*[k/n]"
# when the suite is split into n; tests whose full name matches `alone` run
# one per process under their own name "Suite.Test".
#
#   exe      the test program        dir      its working folder
#   target   the program's target    batch    tests per batch at most
#   alone    regex of full names     labels   the batches' labels
#   out      the file of add_test calls, rewritten when the program changes
#   timeout  seconds the listing may take
# The names of the added tests are left in ${target}_TESTS.

if(NOT EXISTS "${exe}")
  # As GoogleTest's discovery does: a program not built is a failing test.
  add_test("${target}_NOT_BUILT" "${target}_NOT_BUILT")
  return()
endif()

set(key "batch=${batch} alone=${alone} labels=${labels} dir=${dir}")
set(stale TRUE)
if(EXISTS "${out}" AND NOT "${exe}" IS_NEWER_THAN "${out}" AND NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${out}")
  file(STRINGS "${out}" first LIMIT_COUNT 1)
  if(first STREQUAL "# ${key}")
    set(stale FALSE)
  endif()
endif()

if(stale)
  execute_process(COMMAND "${exe}" --gtest_list_tests WORKING_DIRECTORY "${dir}" TIMEOUT ${timeout}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${exe} failed (${rc}):\n${listing}\n${errors}")
  endif()
  # One entry per test, "Suite.Test", in the program's order. GoogleTest
  # prints a suite as "Suite." and its tests indented by two spaces; either
  # may carry a "  # parameter" comment. Other lines (gtest_main's banner)
  # are neither.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" var)
      list(APPEND suites "${suite}")
      set(tests_${var} "")
    elseif(suite AND line MATCHES "^  ([^ ]+)$")
      list(APPEND tests_${var} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(text "# ${key}\n")
  set(names "")
  macro(add_unit name filter)
    string(APPEND text "add_test([==[${name}]==] \"${exe}\" [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${dir}\"")
    if(labels)
      string(APPEND text " LABELS \"${labels}\"")
    endif()
    string(APPEND text ")\n")
    list(APPEND names "${name}")
  endmacro()
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" var)
    set(together "")
    foreach(test IN LISTS tests_${var})
      if(alone AND "${suite}.${test}" MATCHES "${alone}")
        add_unit("${suite}.${test}" "${suite}.${test}")
      else()
        list(APPEND together "${suite}.${test}")
      endif()
    endforeach()
    list(LENGTH together count)
    if(count EQUAL 0)
      continue()
    endif()
    # n batches of nearly equal size.
    math(EXPR n "(${count} + ${batch} - 1) / ${batch}")
    list(LENGTH tests_${var} all)
    if(n EQUAL 1 AND count EQUAL all)
      add_unit("${suite}.*" "${suite}.*")
      continue()
    endif()
    set(start 0)
    foreach(k RANGE 1 ${n})
      math(EXPR end "${count} * ${k} / ${n}")
      math(EXPR size "${end} - ${start}")
      list(SUBLIST together ${start} ${size} part)
      list(JOIN part ":" filter)
      if(n EQUAL 1)
        add_unit("${suite}.*" "${filter}")
      else()
        add_unit("${suite}.*[${k}/${n}]" "${filter}")
      endif()
      set(start ${end})
    endforeach()
  endforeach()
  string(APPEND text "set(${target}_TESTS [==[${names}]==])\n")
  file(WRITE "${out}" "${text}")
endif()
include("${out}")
