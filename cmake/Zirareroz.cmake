# Helpers shared by every module: one static library per module, one test
# executable per module, our own warnings as errors.

function(zr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# zr_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# The module's folder is its public include directory.
function(zr_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zr_warnings(${target})
endfunction()

# zr_tests(<module> SOURCES ... [DEPS ...]) builds <module>_tests and registers
# every test case with CTest.
function(zr_tests module)
  if(NOT ZR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(exe ${module}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${module} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  zr_warnings(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZR_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endfunction()
