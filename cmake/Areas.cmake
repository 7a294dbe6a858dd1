# cvn_area(<name> DIRS <dir>... [REST] [OWN_PCH] DEPS <target>...)
# Globs the sources of the folders into one static library (an interface
# library while a folder has no sources yet). REST takes every source under
# DIRS that no earlier area claimed, except desktop/src/main.cpp.
# The libraries compile with the same flags and share the precompiled header
# of the first one (cvn_base); OWN_PCH gives a library whose flags differ
# (private toolkit headers) a header of its own. A header that does not fit
# is refused loudly (-Winvalid-pch), never silently.
# Test files (<name>_test.cpp) beside the sources are collected by
# cvn_area_tests() into one test executable per area.
set(CVN_PCH_HEADERS <string> <string_view> <vector> <map> <memory> <optional>
    <functional> <expected> <boost/json.hpp> <fmt/format.h>)

function(cvn_area name)
  cmake_parse_arguments(A "REST;OWN_PCH" "" "DIRS;DEPS" ${ARGN})
  get_property(claimed GLOBAL PROPERTY CVN_CLAIMED_DIRS)
  set(sources "")
  set(tests "")
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(A_REST)
    foreach(c IN LISTS claimed)
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${c}/")
    endforeach()
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/desktop/src/main\\.cpp$")
  else()
    set_property(GLOBAL APPEND PROPERTY CVN_CLAIMED_DIRS ${A_DIRS})
  endif()
  foreach(s IN LISTS sources)
    if(s MATCHES "_test\\.cpp$")
      list(APPEND tests ${s})
    endif()
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC
      ${CMAKE_SOURCE_DIR}/desktop/src ${CMAKE_SOURCE_DIR}/desktop ${CMAKE_SOURCE_DIR}/site)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    get_property(shared_pch GLOBAL PROPERTY CVN_SHARED_PCH)
    if(A_OWN_PCH OR NOT shared_pch)
      target_precompile_headers(${name} PRIVATE ${CVN_PCH_HEADERS})
      if(NOT A_OWN_PCH)
        set_property(GLOBAL PROPERTY CVN_SHARED_PCH ${name})
      endif()
    else()
      target_precompile_headers(${name} REUSE_FROM ${shared_pch})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
      ${CMAKE_SOURCE_DIR}/desktop/src ${CMAKE_SOURCE_DIR}/desktop ${CMAKE_SOURCE_DIR}/site)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CVN_AREAS ${name})
  set_property(GLOBAL PROPERTY CVN_TESTS_${name} "${tests}")
endfunction()

# One test executable per area; for the core library, one per top folder
# under desktop/src so that a change in one module rebuilds one test binary.
# GCC 12 takes the frame of a coroutine lambda that Asio allocates and frees
# with its own operator new and delete for a mismatched pair once both are
# inlined (tests invoke such lambdas in place); the warning is false there.
set(CVN_TEST_COMPILE_OPTIONS -Wno-mismatched-new-delete)

# The test programs share one precompiled header, built once by this target:
# they all compile with the same flags, so one header serves them all.
function(cvn_test_pch)
  if(TARGET cvn_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/cvn_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Carries the test programs' shared precompiled header.\n")
  endif()
  add_library(cvn_test_pch OBJECT ${src})
  target_link_libraries(cvn_test_pch PRIVATE cvn_base cvn_test_support GTest::gmock GTest::gtest_main)
  target_compile_options(cvn_test_pch PRIVATE ${CVN_TEST_COMPILE_OPTIONS})
  target_precompile_headers(cvn_test_pch PRIVATE ${CVN_PCH_HEADERS} <gtest/gtest.h>)
endfunction()

function(cvn_add_test_exe exe lib files)
  cvn_test_pch()
  add_executable(${exe} ${files})
  # Tests embed with the stand-in runtime, so they carry its pins.
  target_link_libraries(${exe} PRIVATE ${lib} cvn_test_support cvn_embedding_pins_standin GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${CVN_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${exe} REUSE_FROM cvn_test_pch)
  # CTest starts every test process through this launcher: each one gets an
  # X display of its own, so tests that open windows can run side by side.
  set_target_properties(${exe} PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with-private-display)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CVN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

function(cvn_area_tests)
  get_property(areas GLOBAL PROPERTY CVN_AREAS)
  foreach(area IN LISTS areas)
    get_property(tests GLOBAL PROPERTY CVN_TESTS_${area})
    if(NOT tests)
      continue()
    endif()
    # One executable per module folder (desktop/src/<folder>, brain/<folder>,
    # site/<folder>), so that work in one module never blocks another's tests.
    set(groups "")
    foreach(t IN LISTS tests)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${t})
      string(REGEX REPLACE "^desktop/src/" "" rel ${rel})
      string(REGEX REPLACE "^(site|desktop)/" "" rel ${rel})
      if(rel MATCHES "^brain/[^/]+/")
        string(REGEX REPLACE "^brain/([^/]+)/.*" "brain_\\1" g ${rel})
      else()
        string(REGEX REPLACE "/.*" "" g ${rel})
      endif()
      string(REPLACE "-" "_" g ${g})
      list(APPEND groups ${g})
      list(APPEND files_${g} ${t})
    endforeach()
    list(REMOVE_DUPLICATES groups)
    foreach(g IN LISTS groups)
      cvn_add_test_exe(${g}_tests ${area} "${files_${g}}")
    endforeach()
  endforeach()
endfunction()
