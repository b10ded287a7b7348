# Registers a GoogleTest program with CTest one entry per test suite: each entry runs the program once
# with --gtest_filter=<suite>.*, so a suite's cases share one process (and one PostgreSQL server) and the
# output of a failing entry names the failing case. The suites are listed from the built program after
# each link, as gtest_discover_tests does for cases.
#   tavrin_add_test_suites(<target> [ENVIRONMENT <var=value>...])
# The entries carry the program's name as their label: `ctest -L SupportTests`.
function(tavrin_add_test_suites target)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${base}.cmake"
        COMMAND "${CMAKE_COMMAND}"
                -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                -D "TEST_LABEL=${target}"
                -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
                -D "TEST_ENVIRONMENT=${ARG_ENVIRONMENT}"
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
