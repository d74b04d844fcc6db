# The self-check runner over the stand-in registry of
# runner_fixture_registry.cpp (one check passes, one fails an assertion, one
# meets an error), compared with the whole expected report:
#
#   cmake -DRUNNER=<path to tessel_runner_fixture> -DCASE=<case> -P runner_test.cmake
#
# Cases: reports_failures_and_runs_the_rest, exit_status_reports_failures,
# full_name_runs_one_check.

function(expect_report expected_status expected_output)
  execute_process(COMMAND ${RUNNER} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT output STREQUAL expected_output)
    message(FATAL_ERROR "expected the report\n${expected_output}\nbut the runner printed\n${output}")
  endif()
  if(expected_status STREQUAL "failure" AND status EQUAL 0)
    message(FATAL_ERROR "expected a non-zero exit status for failed checks, got 0")
  elseif(expected_status STREQUAL "success" AND NOT status EQUAL 0)
    message(FATAL_ERROR "expected exit status 0, got ${status}")
  endif()
endfunction()

if(CASE STREQUAL "reports_failures_and_runs_the_rest")
  expect_report(failure [=[check fixture::fails_an_assertion ... FAILED
    assertion failed: sum == 3
check fixture::meets_an_error ... FAILED
    no 48-byte region in SRAM arena
check fixture::passes ... ok

check result: FAILED. 1 passed; 2 failed
]=])
elseif(CASE STREQUAL "exit_status_reports_failures")
  execute_process(COMMAND ${RUNNER} RESULT_VARIABLE status OUTPUT_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "expected a non-zero exit status for failed checks, got 0")
  endif()
elseif(CASE STREQUAL "full_name_runs_one_check")
  expect_report(success [=[check fixture::passes ... ok

check result: ok. 1 passed; 0 failed
]=] fixture::passes)
else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
