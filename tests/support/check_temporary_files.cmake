# cmake -DPROGRAM=path/to/e2e_temporary_files_test -P check_temporary_files.cmake
#
# Runs the case of e2e_temporary_files_test that fails on purpose with TMPDIR
# set to a fresh directory, and fails unless that case failed alone (and only
# by its own last line) and left the directory empty.
if(NOT PROGRAM)
  message(FATAL_ERROR "PROGRAM must name e2e_temporary_files_test")
endif()

if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(base "$ENV{TMPDIR}")
else()
  set(base /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(tmpdir "${base}/objhist-tmpdir-check-${suffix}")
file(MAKE_DIRECTORY "${tmpdir}")
# Private, as mktemp -d makes it: the unprivileged user reaches its case
# directory and the copy of the tool without going through TMPDIR.
execute_process(COMMAND chmod 0700 "${tmpdir}" COMMAND_ERROR_IS_FATAL ANY)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${tmpdir}"
          "${PROGRAM}" --gtest_also_run_disabled_tests
          --gtest_filter=TemporaryFiles.DISABLED_AreUnderTmpdirAndGoAfterAFailingCase
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(GLOB_RECURSE left LIST_DIRECTORIES true "${tmpdir}/*")
file(REMOVE_RECURSE "${tmpdir}")

string(REGEX MATCHALL "Failure\n" failures "${output}")
list(LENGTH failures failure_count)
if(status EQUAL 0 OR NOT failure_count EQUAL 1 OR NOT output MATCHES "failing on purpose")
  message(FATAL_ERROR "The case should have failed by its last line alone:\n${output}")
endif()
if(left)
  message(FATAL_ERROR "Left in TMPDIR after the case:\n${left}")
endif()
message(STATUS "TMPDIR was used and left empty")
