# Helpers shared by every module: one static library per module, one test
# executable per module, our own warnings shown, and errors where the
# developers and CI build (ZR_WARNINGS_AS_ERRORS).

function(zr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zr_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# The module's folder is its public include directory.
function(zr_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zr_warnings(${target})
  # Reading the standard library's headers is most of a small file's
  # compile: the modules read the common ones from one precompiled header.
  # Modules on Qt are built position independent, which that header is not.
  if(TARGET zr_product_headers AND NOT "${ARG_PUBLIC_DEPS};${ARG_PRIVATE_DEPS}" MATCHES "Qt6::")
    target_precompile_headers(${target} REUSE_FROM zr_product_headers)
    # The compiler cache reads the precompiled header's output, not its text;
    # a header made with other flags would be passed over without a word.
    target_compile_options(${target} PRIVATE -fpch-preprocess -Winvalid-pch)
  endif()
endfunction()

# The modules' shared precompiled header, made once with their flags. Not
# with clang, which refuses a header made under any other macro or flag.
# Only where it is asked for (ZR_PRODUCT_PCH): at -O2 and above GCC inlines
# the standard library differently through it and reports bounds that are
# not there (a string copy in libs/NET at -O3).
function(zr_product_headers)
  if(NOT ZR_PRODUCT_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/zr_product_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The modules' shared precompiled headers.\n")
  add_library(zr_product_headers OBJECT ${source})
  zr_warnings(zr_product_headers)
  target_compile_options(zr_product_headers PRIVATE -fpch-preprocess)
  target_precompile_headers(zr_product_headers PRIVATE <algorithm> <cstdint> <cstring> <functional> <map> <memory>
                            <mutex> <string> <utility> <vector>)
endfunction()

# Test bodies are mostly assertion macros: optimising them, describing them
# to a debugger or checking their arithmetic (scripts/build gives -O0 -g0
# -fno-sanitize=undefined) costs far more build time than it gives back; a
# failed assertion names its own line, the address checks stay, and the
# code under test keeps its flags.
# The compiler cache reads the precompiled headers' output, not their text.
function(zr_test_flags target)
  if(ZR_TEST_CXX_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${ZR_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
  target_compile_options(${target} PRIVATE -fpch-preprocess)
endfunction()

# Every CTest entry's time limit, in seconds, unless it sets its own: at
# least twice what an entry under it takes in a whole run at a load of 60
# on eight cores (ctest -j16 as a normal user); a hang still leaves the run
# most of CI's time.
set(ZR_TEST_TIME_LIMIT 1200)
# <module>:<suite>=<seconds>: the suites that take longest. Those at 3000
# reached 1,800 s at a load of 80 to 104, gdx:XferDialogTest 900 s.
set(ZR_TEST_TIME_LIMITS gpd:Document=3000 err:ReportTest=3000 setup:SetupRealInstall=3000 poi:BuildTest=3000
    setup:DriverInstall=3000 mpl:TrimInstalledTest=3000 xml:Bounds=2400 registry:RegistryStoreTest=2400
    gdx:XferDialogTest=1800)

# GoogleTest's and GoogleMock's headers take longer to read than most test
# files take to compile: every test program reads them from one precompiled
# header, made once by this target with the test programs' flags.
function(zr_test_headers)
  set(source ${CMAKE_BINARY_DIR}/zr_test_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The test programs' shared precompiled headers.\n")
  add_library(zr_test_headers OBJECT ${source})
  target_link_libraries(zr_test_headers PRIVATE GTest::gmock GTest::gtest)
  zr_warnings(zr_test_headers)
  zr_test_flags(zr_test_headers)
  target_compile_options(zr_test_headers PRIVATE -fPIC)
  target_precompile_headers(zr_test_headers PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endfunction()

# zr_tests(<module> SOURCES ... [DEPS ...] [PLATFORM] [ALONE <suite>...])
# builds <module>_tests and registers its test cases with CTest, the cases of
# a suite in one process; the cases of an ALONE suite, which see what an
# earlier case left in the process, get one each. A suite in
# ZR_TEST_TIME_LIMITS gets its own time limit. System modules' tests run
# under the shared test main (private folders, fixed locale and time zone);
# PLATFORM tests under the plain GoogleTest main; both tell the entry's
# runner how each case ended.
function(zr_tests module)
  if(NOT ZR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PLATFORM" "" "SOURCES;DEPS;ALONE" ${ARGN})
  set(exe ${module}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  if(ARG_PLATFORM)
    set(main zr_plain_main)
  else()
    set(main zr_testing)
  endif()
  target_link_libraries(${exe} PRIVATE ${module} ${ARG_DEPS} ${main})
  # Its entries are run by the runner: building the program builds the runner.
  add_dependencies(${exe} zr_suite_run)
  zr_warnings(${exe})
  zr_test_flags(${exe})
  target_precompile_headers(${exe} REUSE_FROM zr_test_headers)
  # The shared headers were made position independent, as Qt asks of the
  # programs that use it: every test program is built so, to read them.
  target_compile_options(${exe} PRIVATE -fPIC)
  # Linked position dependent: a sanitized program holds millions of
  # relocations that the loader applies at every start (a fifth of a
  # second for the largest), and a test program is started for each entry,
  # death test and child.
  target_link_options(${exe} PRIVATE -no-pie)
  set(limits "")
  foreach(l IN LISTS ZR_TEST_TIME_LIMITS)
    if(l MATCHES "^${module}:(.*)$")
      list(APPEND limits "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  zr_register_suites(${exe} "${ARG_ALONE}" "${limits}"
    ENVIRONMENT "ZR_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp"
    ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
endfunction()

# zr_test_run(<name> <seconds> <command>...) adds a CTest entry that runs a
# GoogleTest program, or a script that starts one, under the runner of the
# registered suites: it passes only when every case its filter gives ran and
# passed, and a hang ends at <seconds> naming its case.
function(zr_test_run name limit)
  math(EXPR timeout "${limit} + 30")
  # Child roles are judged in their suites' registered entries: here they
  # would only skip once more. Their parents are still judged here.
  set(args "")
  foreach(a IN LISTS ARGN)
    if(a MATCHES "^--gtest_filter=(.*)$")
      if(CMAKE_MATCH_1 MATCHES "-")
        set(a "${a}:*.ChildRole*")
      else()
        set(a "${a}-*.ChildRole*")
      endif()
    endif()
    list(APPEND args "${a}")
  endforeach()
  add_test(NAME ${name} COMMAND $<TARGET_FILE:zr_suite_run> --limit ${limit} -- ${args})
  # As the registered entries: on a tree with no record of past runs, the
  # long ones start first rather than last, one at a time where they share
  # a display.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} COST ${limit} SKIP_RETURN_CODE 77)
endfunction()

# zr_register_suites(<program> <alone suites> <limits> <property>...) has
# CTest list the program's cases before it runs them
# (cmake/ZrTestSuites.cmake), so that cases and suites added later need no
# change here.
set(ZR_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZrTestSuites.cmake)
function(zr_register_suites exe alone limits)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${exe}")
  set(props "")
  foreach(p IN LISTS ARGN)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(zr_program [==[$<TARGET_FILE:${exe}>]==])
set(zr_tests_file [==[${base}_suites.cmake]==])
if(NOT EXISTS \"\${zr_program}\")
  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)
  set_tests_properties(${exe}_NOT_BUILT PROPERTIES TIMEOUT 60)
else()
  if(NOT EXISTS \"\${zr_tests_file}\" OR
     NOT \"\${zr_tests_file}\" IS_NEWER_THAN \"\${zr_program}\" OR
     NOT \"\${zr_tests_file}\" IS_NEWER_THAN [==[${ZR_SUITES_SCRIPT}]==] OR
     NOT \"\${zr_tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${ZR_SUITES_SCRIPT}]==])
    set(ZR_SUITES_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(ZR_SUITES_ALONE [==[${alone}]==])
    set(ZR_SUITES_RUNNER [==[$<TARGET_FILE:zr_suite_run>]==])
    set(ZR_SUITES_LIMIT ${ZR_TEST_TIME_LIMIT})
    set(ZR_SUITES_LIMITS [==[${limits}]==])
    zr_write_suites(\"\${zr_program}\" \"\${zr_tests_file}\"${props})
  endif()
  include(\"\${zr_tests_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# zr_resources(<target> [DIR <folder>]) embeds the files of a resource folder
# (default: the module's res/) into every program that links <target>:
# strings.txt joins the string table, <KIND>/<name>.<ext> becomes resource
# <name> of kind <KIND>. The data goes in with the assembler's .incbin.
function(zr_resources target)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/res)
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} ${ARG_DIR}/*)
  list(SORT files)
  if(NOT files)
    return()
  endif()
  set(deps "")
  set(asm "")
  set(decl "")
  set(entries "")
  set(i 0)
  foreach(rel IN LISTS files)
    get_filename_component(dir ${rel} DIRECTORY)
    get_filename_component(stem ${rel} NAME_WE)
    if(rel STREQUAL "strings.txt")
      set(kind STRING)
      set(name ${target})
    elseif(dir AND NOT dir MATCHES "/")
      set(kind ${dir})
      set(name ${stem})
    else()
      message(FATAL_ERROR "resource ${ARG_DIR}/${rel}: expected strings.txt or <KIND>/<name>.<ext>")
    endif()
    set(sym zr_res_${target}_${i})
    string(APPEND asm "  \".balign 16\\n\"\n  \".globl ${sym}\\n.hidden ${sym}\\n${sym}:\\n\"\n")
    string(APPEND asm "  \".incbin \\\"${ARG_DIR}/${rel}\\\"\\n\"\n")
    string(APPEND asm "  \".globl ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND decl "extern \"C\" const unsigned char ${sym}[], ${sym}_end[];\n")
    string(APPEND entries "    {\"${kind}\", \"${name}\", ${sym}, static_cast<std::size_t>(${sym}_end - ${sym})},\n")
    list(APPEND deps ${ARG_DIR}/${rel})
    math(EXPR i "${i} + 1")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${ARG_DIR}; do not edit.
#include \"rsc.h\"

asm(\".pushsection .rodata.zr_res_${target},\\\"a\\\"\\n\"
${asm}  \".popsection\\n\");

${decl}
namespace {
const rsc::Entry_t kEntries[] = {
${entries}};
const rsc::Registrar_t kRegistrar(kEntries, sizeof kEntries / sizeof kEntries[0]);
}  // namespace
")
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
  add_library(${target}_res OBJECT ${out})
  target_link_libraries(${target}_res PRIVATE rsc)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE ${target}_res)
  else()
    target_sources(${target} INTERFACE $<TARGET_OBJECTS:${target}_res>)
  endif()
endfunction()

# zr_fuzz(<name> SOURCES ... DEPS ... CORPUS <folder>) builds a fuzz entry
# point (LLVMFuzzerTestOneInput). With g++ it is a plain program that replays
# the corpus under CTest; with clang and ZR_LIBFUZZER it links libFuzzer.
option(ZR_LIBFUZZER "Link fuzz entry points with libFuzzer (clang only)" OFF)
if(ZR_LIBFUZZER)
  # The code under test reports its coverage too, or the fuzzer runs blind.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(zr_fuzz name)
  if(NOT ZR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ZR_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE zr_fuzz_main)
  endif()
  zr_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} ${ARG_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ZR_TEST_TIME_LIMIT})
  # `fuzz` builds every entry point and nothing else.
  if(NOT TARGET fuzz)
    add_custom_target(fuzz)
  endif()
  add_dependencies(fuzz ${name})
endfunction()

# zr_bench(<module> SOURCES ...) builds <module>_bench (Google Benchmark)
# when benchmarks are on; scripts/bench runs every case in its own process
# and prints its time and peak memory.
function(zr_bench module)
  if(NOT ZR_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${module}_bench ${ARG_SOURCES})
  target_link_libraries(${module}_bench PRIVATE ${module} ${ARG_DEPS} zr_bench_main benchmark::benchmark)
  zr_warnings(${module}_bench)
endfunction()
