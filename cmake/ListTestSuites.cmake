# Run after a test program links: lists its GoogleTest suites and writes one add_test per suite into
# CTEST_FILE. Inputs: TEST_EXECUTABLE, TEST_LABEL, TEST_WORKING_DIR, TEST_ENVIRONMENT, CTEST_FILE.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT 60
    RESULT_VARIABLE result
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in the first column and end with a dot ("Suite.", "Prefix/Suite.", "Suite/0.  # ...");
# the suite's cases follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
        list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT suites)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite:\n${listing}")
endif()

# An entry whose cases were all skipped (and none failed) counts as skipped: gtest's summary then ends
# with the list of skipped cases.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

set(content "")
foreach(suite IN LISTS suites)
    string(APPEND content
        "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES\n"
        "    WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]\n"
        "    LABELS [==[${TEST_LABEL}]==]\n"
        "    ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]\n"
        "    SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
        string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
