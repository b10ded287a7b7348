# Run after a test program links: lists its GoogleTest suites and writes one add_test per suite into
# CTEST_FILE. Inputs: TEST_EXECUTABLE, TEST_LABEL, TEST_WORKING_DIR, TEST_ENVIRONMENT, TEST_COST_PER_CASE,
# CTEST_FILE.
#
# A value-parameterised suite whose every parameter runs several cases (a fixture run against each back
# end) gets one entry per parameter, "<suite>.*/<parameter>": its halves run in parallel. The entries of a
# suite are listed in the variable "tavrin_entries_of_<suite>" for the settings of one suite.
# Each entry's COST, its cases times TEST_COST_PER_CASE, lets ctest start the long ones first where it has
# no timings of an earlier run (a fresh build).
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
# the suite's cases follow, indented ("  Case", "  Case/Parameter  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
        set(parameters_${suite})
        set(split_${suite} TRUE)
    elseif(suite AND line MATCHES "^  [A-Za-z0-9_]+(/([A-Za-z0-9_]+))?( .*)?$")
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
        set(parameter "${CMAKE_MATCH_2}")
        if(parameter STREQUAL "")
            set(split_${suite} FALSE)
        else()
            if(NOT parameter IN_LIST parameters_${suite})
                list(APPEND parameters_${suite} "${parameter}")
                set(cases_${suite}_${parameter} 0)
            endif()
            math(EXPR cases_${suite}_${parameter} "${cases_${suite}_${parameter}} + 1")
        endif()
    endif()
endforeach()
if(NOT suites)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite:\n${listing}")
endif()

# An entry whose cases were all skipped (and none failed) counts as skipped: gtest's summary then ends
# with the list of skipped cases.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
if(NOT TEST_COST_PER_CASE)
    set(TEST_COST_PER_CASE 1)
endif()

set(content "")
foreach(suite IN LISTS suites)
    list(LENGTH parameters_${suite} parameter_count)
    if(parameter_count LESS 2)
        set(split_${suite} FALSE)
    endif()
    foreach(parameter IN LISTS parameters_${suite})
        if(cases_${suite}_${parameter} LESS 3)
            set(split_${suite} FALSE)
        endif()
    endforeach()
    # Entries as "name|filter|cases".
    set(entries)
    if(split_${suite})
        foreach(parameter IN LISTS parameters_${suite})
            set(name "${suite}.*/${parameter}")
            list(APPEND entries "${name}|${name}|${cases_${suite}_${parameter}}")
        endforeach()
    else()
        set(entries "${suite}|${suite}.*|${cases_${suite}}")
    endif()
    set(names)
    foreach(entry IN LISTS entries)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 name)
        list(GET fields 1 filter)
        list(GET fields 2 cases)
        list(APPEND names "${name}")
        math(EXPR cost "${cases} * ${TEST_COST_PER_CASE}")
        string(APPEND content
            "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES\n"
            "    WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]\n"
            "    LABELS [==[${TEST_LABEL}]==]\n"
            "    ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]\n"
            "    COST ${cost}\n"
            "    SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n")
        if(suite MATCHES "^DISABLED_|/DISABLED_")
            string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
        endif()
    endforeach()
    string(APPEND content "set([==[tavrin_entries_of_${suite}]==] [==[${names}]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
