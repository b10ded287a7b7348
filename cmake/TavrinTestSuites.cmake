# Registers a GoogleTest program with CTest one entry per test suite: each entry runs the program once
# with --gtest_filter=<suite>.*, so a suite's cases share one process (and one PostgreSQL server) and the
# output of a failing entry names the failing case. The suites are listed from the built program after
# each link, as gtest_discover_tests does for cases. A suite run against each back end gets one entry per
# back end (cmake/ListTestSuites.cmake).
#   tavrin_add_test_suites(<target> [COST_PER_CASE <n>] [ENVIRONMENT <var=value>...])
# The entries carry the program's name as their label: `ctest -L SupportTests`. COST_PER_CASE (1 unless
# given) weighs the program's cases against the others', so that a fresh build starts the long entries first.
function(tavrin_add_test_suites target)
    cmake_parse_arguments(ARG "" "COST_PER_CASE" "ENVIRONMENT" ${ARGN})
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${base}.cmake"
        COMMAND "${CMAKE_COMMAND}"
                -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                -D "TEST_LABEL=${target}"
                -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
                -D "TEST_ENVIRONMENT=${ARG_ENVIRONMENT}"
                -D "TEST_COST_PER_CASE=${ARG_COST_PER_CASE}"
                -D "CTEST_FILE=${base}.cmake"
                -P "${PROJECT_SOURCE_DIR}/cmake/ListTestSuites.cmake"
        VERBATIM)
    file(WRITE "${base}_include.cmake"
        "if(EXISTS \"${base}.cmake\")\n"
        "  include(\"${base}.cmake\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Sets environment variables for one suite's entries of a test program registered in this directory, on top
# of the program's own (ENVIRONMENT_MODIFICATION; each setting "VAR=value").
#   tavrin_test_suite_environment(<target> <suite> <var=value>...)
function(tavrin_test_suite_environment target suite)
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
    set(modifications)
    foreach(setting IN LISTS ARGN)
        string(REGEX REPLACE "^([^=]+)=(.*)$" "\\1=set:\\2" modification "${setting}")
        list(APPEND modifications "${modification}")
    endforeach()
    file(APPEND "${base}_include.cmake"
        "if(EXISTS \"${base}.cmake\")\n"
        "  set_tests_properties(\${tavrin_entries_of_${suite}} PROPERTIES\n"
        "      ENVIRONMENT_MODIFICATION [==[${modifications}]==])\n"
        "endif()\n")
endfunction()
