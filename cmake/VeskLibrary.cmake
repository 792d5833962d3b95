# One static library per source folder, its sources found by glob so that a new
# unit needs no build edit.
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SUBDIRS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_dir IN LISTS ARG_SUBDIRS)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${_globs})
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VESK_LIBRARIES ${name})
endfunction()

# Test code is compiled for the compiler's speed: its time goes into parsing and emitting the
# headers' inline code, which optimising only slows down, and the fuzzers need no coverage of it.
# The libraries under test keep their tree's options.
function(vesk_test_code_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(VESK_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# One test program per tests/ folder, each test registered with CTest.
# A folder whose libraries are not part of this build (a core-only build) is left out.
# EXCLUDE names source files of the folder left out of the program (tests a tree cannot run).
function(vesk_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_executable(${name}Tests ${_sources})
  vesk_test_code_options(${name}Tests)
  target_link_libraries(${name}Tests PRIVATE ${ARG_DEPENDS} vesk_test_support GTest::gmock GTest::gtest_main)
  if(DEFINED ENV{VESK_WINDOW_TESTS_ONLY})
    # The folder's own file may link the Qt backend after this call: decide once it is read.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vesk_register_window_tests ${name}Tests)")
  else()
    vesk_register_tests(${name}Tests)
  endif()
endfunction()

function(vesk_register_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VESK_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# A tree configured with VESK_WINDOW_TESTS_ONLY in the environment (the full tree of scripts/test)
# builds and registers only the test programs that link the Qt backend: the others are compiled
# and run in the sanitized tree already, where they check more.
function(vesk_register_window_tests target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  if("vesk_qt" IN_LIST _libs)
    vesk_register_tests(${target})
  else()
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
