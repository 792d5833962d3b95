# One static library per source folder, its sources found by glob so that a new
# unit needs no build edit.
# EXCLUDE names source files (relative to the folder) left out.
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SUBDIRS;EXCLUDE" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_dir IN LISTS ARG_SUBDIRS)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${_globs})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    file(GLOB _excluded ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    if(_excluded)
      list(REMOVE_ITEM _sources ${_excluded})
    endif()
  endforeach()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VESK_LIBRARIES ${name})
endfunction()

# The units of a library that talks Ice parse its headers once (see VESK_PRECOMPILED_HEADERS).
function(vesk_ice_headers target)
  if(VESK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE <Ice/Ice.h>)
  endif()
endfunction()

# Test code is compiled for the compiler's speed: its time goes into parsing and emitting the
# headers' inline code, which optimising only slows down, and the fuzzers need no coverage of it.
# The libraries under test keep their tree's options.
function(vesk_test_code_options target)
  target_compile_options(${target} PRIVATE -O0)
  # A test program's files share most of what they include (the framework, Ice, the layers under
  # test), and unoptimised code costs little to emit: one unit per program compiles in half the
  # time of batches of eight.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  if(VESK_SANITIZE AND NOT VESK_FUZZ)
    # The undefined-behaviour checks are the costlier half of a sanitized compile, and what the test
    # code itself does is not the product: its own files keep the address checks only.
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    # Nor line tables: a fifth of the test code's compile. A failed expectation names its line
    # itself, and a sanitizer report keeps the lines of the product's frames.
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(VESK_PRECOMPILED_HEADERS)
    # Every test file parses the test framework, much of the standard library and, where the
    # program talks to the server double, Ice: once per program. The text printer comes with the
    # framework, so that each test file prints text alike.
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> "${PROJECT_SOURCE_DIR}/tests/support/TestText.h"
      <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <string> <thread> <vector>
      "$<$<IN_LIST:ICE_CPP11_MAPPING,$<TARGET_PROPERTY:COMPILE_DEFINITIONS>>:<Ice/Ice.h$<ANGLE-R>>")
  endif()
  if(VESK_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# One test program per tests/ folder, each test registered with CTest.
# A folder whose libraries are not part of this build (a core-only build) is left out.
# EXCLUDE names source files of the folder left out of the program (tests a tree cannot run), or
# patterns of them, so that a window test added later is left out too.
# THREADED names the files holding the tests that scripts/tsan-test runs: a tree configured with
# VESK_THREAD_TESTS_ONLY compiles only those, and only the folders that name some.
function(vesk_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE;THREADED" ${ARGN})
  if(VESK_THREAD_TESTS_ONLY AND NOT ARG_THREADED)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    file(GLOB _excluded ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    if(_excluded)
      list(REMOVE_ITEM _sources ${_excluded})
    endif()
  endforeach()
  if(VESK_THREAD_TESTS_ONLY)
    set(_sources "")
    foreach(threaded IN LISTS ARG_THREADED)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${threaded})
        message(FATAL_ERROR "${name}: no threaded test file ${threaded}")
      endif()
      list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${threaded})
    endforeach()
  endif()
  add_executable(${name}Tests ${_sources})
  vesk_test_code_options(${name}Tests)
  target_link_libraries(${name}Tests PRIVATE ${ARG_DEPENDS} vesk_test_support GTest::gmock GTest::gtest_main)
  vesk_register_tests(${name}Tests)
endfunction()

# The environment of a test program on a real X server (the Xvfb tests): in a sanitized tree the leak
# checker leaves alone what the X11 platform's libraries keep (scripts/lsan.supp).
set(VESK_XVFB_LEAK_CHECK "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")

# LABELS gives the tests labels (the window tests: gui); PREFIX goes before their names, for a
# second program built from the same tests.
function(vesk_register_tests target)
  cmake_parse_arguments(ARG "" "PREFIX" "LABELS" ${ARGN})
  set(_env "VESK_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(NOT VESK_TESTS_PER_SUITE)
    set(_labels)
    if(ARG_LABELS)
      set(_labels LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${ARG_PREFIX}" PROPERTIES ENVIRONMENT "${_env}"
                         ${_labels})
    return()
  endif()
  # The program is listed when CTest runs, as gtest_discover_tests does, one test per suite.
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake" CONTENT
"set(VESK_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(VESK_SUITES_LIST [==[${_list}]==])
if(NOT EXISTS \"\${VESK_SUITES_PROGRAM}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS \"\${VESK_SUITES_LIST}\" OR \"\${VESK_SUITES_PROGRAM}\" IS_NEWER_THAN \"\${VESK_SUITES_LIST}\")
  set(VESK_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(VESK_SUITES_ENV [==[${_env}]==])
  set(VESK_SUITES_LABELS [==[${ARG_LABELS}]==])
  set(VESK_SUITES_PREFIX [==[${ARG_PREFIX}]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/VeskTestSuites.cmake]==])
endif()
include(\"\${VESK_SUITES_LIST}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
endfunction()

# A library whose sources spend their compile parsing the same large headers (Ice and its generated
# code, the component model) is one unit of a unity build, not batches: a quarter less processor
# time for those that use it (measured cold).
function(vesk_one_unit target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
endfunction()
