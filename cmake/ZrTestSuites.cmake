# Run by CTest before the tests: registers the cases a GoogleTest program
# lists. Under the sanitizers a process start costs more than most cases, so
# the cases of one suite share a process: one CTest test a suite, named
# <module>:<Suite>.* after its filter (two modules may have a suite of one
# name). Death test suites (named *DeathTest, as GoogleTest asks of them)
# keep one process a case, named <module>:<Suite>.<Case>, and so do the
# suites in ZR_SUITES_ALONE, whose cases see what an earlier one left.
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
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^  ")
      if(alone)
        string(STRIP "${line}" case)
        set(filter "${suite}.${case}")
        set(name "${module}:${filter}")
        string(APPEND script "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
                             "set_tests_properties([==[${name}]==] PROPERTIES"
                             " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${props})\n")
      endif()
    elseif(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_/]*\\.$")
      # Not a suite: what the plain GoogleTest main prints before the list.
      set(alone FALSE)
    else()
      string(REGEX REPLACE "\\.$" "" suite "${line}")
      # Typed and parameterised suites end in /<n> or begin with <prefix>/.
      if(suite MATCHES "DeathTest(/[0-9]+)?$" OR suite IN_LIST ZR_SUITES_ALONE)
        set(alone TRUE)
      else()
        set(alone FALSE)
        # A skipped case does not make its suite skipped: the others ran.
        set(filter "${suite}.*")
        set(name "${module}:${filter}")
        string(APPEND script "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
                             "set_tests_properties([==[${name}]==] PROPERTIES${props})\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${out}" "${script}")
endfunction()
