# The registration of GoogleTest cases with CTest (cmake/ZrTestSuites.cmake),
# run on suite_probe in a CTest tree of its own: an entry passes only when
# each of its cases ran and passed, one whose case ends the process early
# fails naming the cases after it, one with skipped cases shows as skipped
# and says why, one that leaves a process running fails naming it and the
# process is gone (one that ends by itself is waited for), a case that
# closes every descriptor does not get the report written into its own
# files, one that deletes or replaces the report is named, a child role
# skips in its entry and is run by its parent, and every entry, there and
# in this build, has a time limit, and one that holds a lock a cost.
#   cmake -DPROBE=<suite_probe> -DRUNNER=<zr_suite_run> -DSUITES=<ZrTestSuites.cmake>
#         -DCTEST=<ctest> -DWORK_IN=<folder> -DBUILD=<this build's folder> -P suite_registration_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")
function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}${what}\n" PARENT_SCOPE)
  endif()
endfunction()

# A folder of this run's own: another user's run may have left one of its own.
file(MAKE_DIRECTORY "${WORK_IN}")
execute_process(COMMAND mktemp -d "${WORK_IN}/registration-XXXXXX" OUTPUT_VARIABLE WORK
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY "${WORK}/tmp")
include("${SUITES}")
set(ZR_SUITES_WORKING_DIR "${WORK}")
set(ZR_SUITES_ALONE AloneSkips)
set(ZR_SUITES_RUNNER "${RUNNER}")
set(ZR_SUITES_LIMIT 600)
set(ZR_SUITES_LIMITS "Passes=45")
# The runner's case reports in a folder of the probe's, which its cases
# may clear.
zr_write_suites("${PROBE}" "${WORK}/suites.cmake" ENVIRONMENT "ZR_TEST_TMP=${WORK}"
                ENVIRONMENT_MODIFICATION "TMPDIR=set:${WORK}/tmp")
file(WRITE "${WORK}/CTestTestfile.cmake" "include(suites.cmake)\n")

# The hangs and the children held or reused are another test's
# (suite_run_test.cpp): here they would only wait.
execute_process(COMMAND "${CTEST}" --output-on-failure -E "Hangs|UntilTold" WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
message("${out}${err}")
expect("ctest fails, as entries failed" NOT result EQUAL 0)
foreach(row "LeavesAChild\\.\\*;\\*\\*\\*Failed" "LeavesASessionChild\\.\\*;\\*\\*\\*Failed"
            "LeavesAChildThatEnds\\.\\*;Passed" "ClosesEveryDescriptor\\.\\*;Passed" "WithAChildRole\\.\\*;Passed"
            "Passes\\.\\*;Passed" "EndsEarly\\.\\*;\\*\\*\\*Failed" "QuitsAtOnce\\.\\*;\\*\\*\\*Failed"
            "Crashes\\.\\*;\\*\\*\\*Failed" "Skips\\.\\*;\\*\\*\\*Skipped" "FailsAndSkips\\.\\*;\\*\\*\\*Failed"
            "AloneSkips\\.Skips;\\*\\*\\*Skipped" "AloneSkips\\.Passes;Passed" "OnlyChildRoles\\.\\*;Passed"
            "Typo\\.\\*;\\*\\*\\*Failed" "Mixed\\.\\*;\\*\\*\\*Failed" "OrphanRole\\.\\*;\\*\\*\\*Failed"
            "RoleSkipsInItsChild\\.\\*;\\*\\*\\*Failed" "GoneParent\\.\\*;\\*\\*\\*Failed"
            "DeletesTheReport\\.\\*;\\*\\*\\*Failed" "ReplacesTheReport\\.\\*;\\*\\*\\*Failed")
  list(GET row 0 entry)
  list(GET row 1 shown)
  expect("suite_probe:${entry} shows as ${shown}" out MATCHES "suite_probe:${entry} \\.+ *${shown} ")
endforeach()
# Each failure names the cases that never ran, and where the process ended.
expect("EndsEarly names the case after the exit"
       out MATCHES "ended \\(exit code 0\\) before every case had its turn \\(it ended in EndsEarly\\.LeavesTheProcess\\)\nzr_suite_run: did not run \\(1 of 2\\):\n  EndsEarly\\.WouldFail\n")
expect("QuitsAtOnce names the case after the exit" out MATCHES "did not run \\(1 of 2\\):\n  QuitsAtOnce\\.WouldFail\n")
expect("Crashes names the case after the crash"
       out MATCHES "ended on signal 6 in Crashes\\.Aborts\nzr_suite_run: did not run \\(1 of 2\\):\n  Crashes\\.WouldPass\n")
expect("no case name is taken from a child's filter" NOT out MATCHES "Hangs")
# What a case left running is named and ended, in the process group of the
# test or in a session of its own.
foreach(row "LeavesAChild;child" "LeavesASessionChild;session")
  list(GET row 0 suite)
  list(GET row 1 file)
  if(EXISTS "${WORK}/${file}.pid")
    file(STRINGS "${WORK}/${file}.pid" pid LIMIT_COUNT 1)
    expect("${suite} names the process it left (${pid})"
           out MATCHES "zr_suite_run: the entry left processes running, now killed \\(1\\):\n  ${pid} sleep 600\n")
    execute_process(COMMAND kill -0 ${pid} RESULT_VARIABLE alive OUTPUT_QUIET ERROR_QUIET)
    expect("the process ${suite} left is gone" NOT alive EQUAL 0)
    if(alive EQUAL 0)
      execute_process(COMMAND kill -9 ${pid})
    endif()
  else()
    expect("${suite} started its process" FALSE)
  endif()
endforeach()
# A child role that does not skip in its entry, or that its parent does
# not run, fails the suite, named.
foreach(said
    "Typo\\.ChildRoleSomething is a child role, yet it failed as a case of the entry"
    "Typo\\.ChildRoleSomething is named a child role, but no case is declared to run it"
    "Mixed\\.ChildRoleForgotten is a child role, yet it failed as a case of the entry"
    "OrphanRole\\.Parent passed without running its child role OrphanRole\\.ChildRoleOfNoOne in a process of its own"
    "RoleSkipsInItsChild\\.Parent passed, but its child role RoleSkipsInItsChild\\.ChildRoleNotTold skipped in the process it started"
    "GoneParent\\.ChildRoleOfAGoneCase is declared a child role of GoneParent\\.Gone, which is no case of this program")
  expect("the runner says: ${said}" out MATCHES "zr_suite_run: ${said}")
endforeach()
# A case that deletes or replaces the case report is named, and the rest
# of the entry is still judged by its cases; another's file is left alone.
expect("DeletesTheReport is named"
       out MATCHES "zr_suite_run: the case report [^\n]*/zr-cases-[^\n]* was deleted in DeletesTheReport\\.Deletes, a file")
expect("ReplacesTheReport is named"
       out MATCHES "zr_suite_run: the case report [^\n]*/zr-cases-[^\n]* was replaced in ReplacesTheReport\\.Replaces, a file")
expect("no entry is said never to have started" NOT out MATCHES "never started")
file(GLOB left "${WORK}/tmp/zr-cases-*")
list(LENGTH left leftCount)
expect("the file put in the report's place is left, alone (${left})" leftCount EQUAL 1)
if(leftCount EQUAL 1)
  file(READ "${left}" another)
  expect("the file put in the report's place is the case's" another STREQUAL "another's\n")
endif()

# A skipped entry says what the machine lacks.
execute_process(COMMAND "${CTEST}" -V -R "^suite_probe:Skips" WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE skips
                ERROR_VARIABLE skips)
expect("Skips says why its case skipped"
       skips MATCHES "skipped \\(1 of 2\\):\n([0-9]+: )?  Skips\\.NeedsWhatIsMissing: no such tool here\n")
expect("the cases that never ran are not run" NOT out MATCHES "runs only when the case before")

# Every entry has a limit, its own and CTest's a little later, and shows
# its skips; in this build too.
execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE probeJson
                COMMAND_ERROR_IS_FATAL ANY)
string(JSON count LENGTH "${probeJson}" tests)
expect("the probe has its 25 entries" count EQUAL 25)
set(limits "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${probeJson}" tests ${i} name)
  string(JSON command GET "${probeJson}" tests ${i} command)
  string(JSON properties GET "${probeJson}" tests ${i} properties)
  string(REGEX REPLACE "[ \n]+" " " command "${command}")
  string(REGEX REPLACE "[ \n]+" " " properties "${properties}")
  string(REGEX MATCH "\"--limit\", \"[0-9]+\"" limit "${command}")
  string(REGEX MATCH "\"TIMEOUT\", \"value\" : [0-9.]+" timeout "${properties}")
  string(REGEX MATCH "\"SKIP_RETURN_CODE\", \"value\" : [0-9]+" skip "${properties}")
  string(APPEND limits "${name} ${limit} ${timeout} ${skip}\n")
endforeach()
foreach(row "Passes.* 45 75" "EndsEarly.* 600 630" "AloneSkips.Skips 600 630")
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 limit)
  list(GET row 2 timeout)
  string(REPLACE "." "\\." name "${name}")
  string(REPLACE "*" "\\*" name "${name}")
  expect("${name} is run with a limit of ${limit} s, CTest's ${timeout} s, skips shown:\n${limits}"
         limits MATCHES "suite_probe:${name} \"--limit\", \"${limit}\" \"TIMEOUT\", \"value\" : ${timeout}\\.0 \"SKIP_RETURN_CODE\", \"value\" : 77\n")
endforeach()

# Read from a folder of its own, so that this ctest's log does not take the
# place of the log of the run it is part of.
file(WRITE "${WORK}/build/CTestTestfile.cmake" "subdirs([==[${BUILD}]==])\n")
execute_process(COMMAND "${CTEST}" --show-only=json-v1 WORKING_DIRECTORY "${WORK}/build" OUTPUT_VARIABLE json
                COMMAND_ERROR_IS_FATAL ANY)
# One test's text after another: string(JSON) would read the whole list
# again for each of them.
foreach(c ";" "[" "]")
  string(REPLACE "${c}" "_" json "${json}")
endforeach()
string(REGEX REPLACE "\n    },\n    {\n" ";" tests "${json}")
set(unlimited "")
set(costless "")
set(entries 0)
foreach(test IN LISTS tests)
  if(NOT test MATCHES "\n      \"name\" : \"([^\"]*)\"")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR entries "${entries} + 1")
  if(NOT test MATCHES "\"name\" : \"TIMEOUT\"")
    string(APPEND unlimited " ${name}")
  endif()
  # A tree with no record of past runs starts the costly entries first:
  # entries that take a lock one at a time (a display) without a cost would
  # start last, and run alone at the end.
  if(test MATCHES "\"name\" : \"RESOURCE_LOCK\"" AND NOT test MATCHES "\"name\" : \"COST\"")
    string(APPEND costless " ${name}")
  endif()
endforeach()
expect("every entry of this build has a time limit; these have none:${unlimited}" NOT unlimited)
expect("every entry of this build that holds a lock has a cost; these have none:${costless}" NOT costless)
expect("this build has entries (${entries})" entries GREATER 10)

file(REMOVE_RECURSE "${WORK}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
