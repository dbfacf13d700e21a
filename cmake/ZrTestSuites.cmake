# Run by CTest before the tests: registers the cases a GoogleTest program
# lists. Under the sanitizers a process start costs more than most cases, so
# the cases of one suite share a process: one CTest test a suite, named
# <module>:<Suite>.* after its filter (two modules may have a suite of one
# name). Death test suites (named *DeathTest, as GoogleTest asks of them)
# keep one process a case, named <module>:<Suite>.<Case>, and so do the
# suites in ZR_SUITES_ALONE, whose cases see what an earlier one left.
# A case whose name begins with "ChildRole" (the part of another case that
# that case runs in a process of its own, testing/ChildRole.h) is a case of
# its suite's entry like any other: the runner fails the entry where it does
# not skip there, and does not count its skip as the entry's.
cmake_minimum_required(VERSION 3.25)

# zr_write_suites(<program> <output file> <property>...) writes the CTest
# commands for every case of <program>, each test with the properties given.
function(zr_write_suites program out)
  execute_process(COMMAND "${program}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  # A parameter's printed value follows a '#' and may hold anything: only
  # the names before it are kept, and a list needs its ';' escaped first.
  foreach(c ";" "[" "]")
    string(REPLACE "${c}" "_" listing "${listing}")
  endforeach()
  string(REPLACE "\n" ";" lines "${listing}")

  set(props "")
  foreach(p IN LISTS ARGN)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  string(APPEND props " WORKING_DIRECTORY [==[${ZR_SUITES_WORKING_DIR}]==]")

  get_filename_component(module "${program}" NAME)
  string(REGEX REPLACE "_tests$" "" module "${module}")
  set(script "")
  set(suite "")
  set(alone FALSE)
  set(count 0)
  # An entry is run by zr_suite_run (testing/SuiteRun.cpp), which passes it
  # only when each of its cases ran and passed, shows it skipped (77) when
  # some skipped and none failed, and ends a hang at the entry's limit
  # naming the case; CTest's own limit comes later, for a runner that hangs.
  macro(zr_add_entry filter cases)
    set(name "${module}:${filter}")
    set(limit "${ZR_SUITES_LIMIT}")
    # <suite>=<seconds>: the suite's own limit, whatever its prefix or type.
    foreach(l IN LISTS ZR_SUITES_LIMITS)
      if(l MATCHES "^(.*)=([0-9]+)$")
        set(seconds "${CMAKE_MATCH_2}")
        if("${filter}" MATCHES "^(.*/)?${CMAKE_MATCH_1}(/[0-9]+)?\\.")
          set(limit "${seconds}")
        endif()
      endif()
    endforeach()
    math(EXPR timeout "${limit} + 30")
    # A fresh tree has no record of how long each entry ran: the entries
    # with long limits start first, so that none of them is left to run
    # alone at the end.
    string(APPEND script "add_test([==[${name}]==] [==[${ZR_SUITES_RUNNER}]==] --cases ${cases} --limit ${limit} --"
                         " [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES"
                         " TIMEOUT ${timeout} COST ${limit} SKIP_RETURN_CODE 77${props})\n")
  endmacro()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^  ")
      string(STRIP "${line}" case)
      if(alone)
        zr_add_entry("${suite}.${case}" 1)
      elseif(NOT suite STREQUAL "")
        math(EXPR count "${count} + 1")
      endif()
      continue()
    endif()
    # A suite's line: the suite before it is complete.
    if(NOT alone AND NOT suite STREQUAL "" AND count GREATER 0)
      zr_add_entry("${suite}.*" ${count})
    endif()
    set(suite "")
    set(alone FALSE)
    set(count 0)
    # Anything else is what the plain GoogleTest main prints before the list.
    if(line MATCHES "^[A-Za-z_][A-Za-z0-9_/]*\\.$")
      string(REGEX REPLACE "\\.$" "" suite "${line}")
      # Typed and parameterised suites end in /<n> or begin with <prefix>/.
      if(suite MATCHES "DeathTest(/[0-9]+)?$" OR suite IN_LIST ZR_SUITES_ALONE)
        set(alone TRUE)
      endif()
    endif()
  endforeach()
  if(NOT alone AND NOT suite STREQUAL "" AND count GREATER 0)
    zr_add_entry("${suite}.*" ${count})
  endif()
  file(WRITE "${out}" "${script}")
endfunction()
