# One static library per source folder; sources are picked up by glob so that
# adding a file needs no edit here.
#
# Every library and test program compiles in unity groups: the sources of a folder are spread over
# TAVRIN_UNITY_GROUPS translation units (TAVRIN_TEST_UNITY_GROUPS for a test program) by a hash of their
# file name, so that the common headers are parsed, and the code they instantiate compiled, once per group
# rather than once per file. Under the sanitizers most of a group's time goes to compiling the inline and
# template code it uses, which every group compiles again: few large groups cost the least in all, and
# the many folders still keep every core busy. A source
# stays in its group when others are added or removed. Names at namespace scope in a .cpp (anonymous
# namespace, static) must differ from those of the other sources in its group; a source that cannot be
# made to fit is listed after NO_UNITY and compiled alone. -DTAVRIN_UNITY_BUILD=OFF compiles every file
# alone.
option(TAVRIN_UNITY_BUILD "Compile the sources of each folder in groups" ON)
set(TAVRIN_UNITY_GROUPS 4 CACHE STRING "Unity groups per library folder")
set(TAVRIN_TEST_UNITY_GROUPS 3 CACHE STRING "Unity groups per test folder")

# Most sources name their logging scope or their error sites' family in an anonymous namespace
# (kNamespace, kClass, kFamily). In a group these names are renamed per source file by macro, so that they
# need not differ between files; no header may use them.
set(TAVRIN_UNITY_FILE_LOCAL_NAMES kNamespace kClass kFamily)
set(TAVRIN_UNITY_BEFORE
    "#ifndef TAVRIN_UNITY_LOCAL\n#define TAVRIN_UNITY_GLUE(name, id) name##_##id\n"
    "#define TAVRIN_UNITY_EXPAND(name, id) TAVRIN_UNITY_GLUE(name, id)\n"
    "#define TAVRIN_UNITY_LOCAL(name) TAVRIN_UNITY_EXPAND(name, TAVRIN_UNITY_FILE_ID)\n#endif\n")
set(TAVRIN_UNITY_AFTER "")
foreach(name IN LISTS TAVRIN_UNITY_FILE_LOCAL_NAMES)
    string(APPEND TAVRIN_UNITY_BEFORE "#define ${name} TAVRIN_UNITY_LOCAL(${name})\n")
    string(APPEND TAVRIN_UNITY_AFTER "#undef ${name}\n")
endforeach()
string(REPLACE ";" "" TAVRIN_UNITY_BEFORE "${TAVRIN_UNITY_BEFORE}")

# Spreads a target's sources, except those named after NO_UNITY, over its unity groups.
function(tavrin_unity_groups target)
    cmake_parse_arguments(ARG "" "GROUPS" "NO_UNITY" ${ARGN})
    if(NOT ARG_GROUPS)
        set(ARG_GROUPS ${TAVRIN_UNITY_GROUPS})
    endif()
    if(TAVRIN_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_MODE GROUP
            UNITY_BUILD_UNIQUE_ID TAVRIN_UNITY_FILE_ID
            UNITY_BUILD_CODE_BEFORE_INCLUDE "${TAVRIN_UNITY_BEFORE}"
            UNITY_BUILD_CODE_AFTER_INCLUDE "${TAVRIN_UNITY_AFTER}")
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            get_filename_component(file_name "${source}" NAME)
            if(NOT file_name MATCHES "\\.cpp$" OR file_name IN_LIST ARG_NO_UNITY)
                continue()
            endif()
            string(MD5 hash "${file_name}")
            string(SUBSTRING "${hash}" 0 6 hash)
            math(EXPR group "0x${hash} % ${ARG_GROUPS}")
            set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${target}_${group}")
        endforeach()
    endif()
endfunction()

function(tavrin_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;NO_UNITY" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tavrin_unity_groups(${name} NO_UNITY ${ARG_NO_UNITY})
    tavrin_shared_precompiled_headers(libraries ${name} ${TAVRIN_LIBRARY_PCH_HEADERS})
endfunction()

# The standard headers most sources include (and, for the test programs, gtest's), parsed once for all the
# libraries and once for all the test programs instead of once per group: the first target of each kind
# precompiles them, the later ones reuse its precompiled header. Their compile options are the same;
# definitions and include directories of their own do not touch these headers, and g++ refuses a header
# that does not fit with -Winvalid-pch, an error in the asan flavour. -DTAVRIN_PRECOMPILED_HEADERS=OFF
# builds without (so that a source that forgot a standard header shows).
option(TAVRIN_PRECOMPILED_HEADERS "Precompile the common headers of the libraries and the test programs" ON)
set(TAVRIN_LIBRARY_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <functional> <limits> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <utility> <vector>)
set(TAVRIN_TEST_PCH_HEADERS
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <limits> <map> <memory> <optional> <set> <sstream> <stdexcept> <string> <thread> <utility>
    <vector>)
function(tavrin_shared_precompiled_headers kind target)
    if(NOT TAVRIN_PRECOMPILED_HEADERS)
        return()
    endif()
    get_property(host GLOBAL PROPERTY TAVRIN_PCH_HOST_${kind})
    if(host)
        target_precompile_headers(${target} REUSE_FROM ${host})
    else()
        target_precompile_headers(${target} PRIVATE ${ARGN})
        set_property(GLOBAL PROPERTY TAVRIN_PCH_HOST_${kind} ${target})
    endif()
endfunction()
function(tavrin_test_precompiled_headers target)
    tavrin_shared_precompiled_headers(tests ${target} ${TAVRIN_TEST_PCH_HEADERS})
endfunction()

# One test executable per test folder, registered with CTest one entry per test suite (COST_PER_CASE: see
# tavrin_add_test_suites).
function(tavrin_test_folder name)
    cmake_parse_arguments(ARG "" "COST_PER_CASE" "DEPS;NO_UNITY" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavrin_test_support tavrin_test_main GTest::gtest
                                          GTest::gmock)
    tavrin_unity_groups(${name} GROUPS ${TAVRIN_TEST_UNITY_GROUPS} NO_UNITY ${ARG_NO_UNITY})
    tavrin_test_precompiled_headers(${name})
    tavrin_add_test_suites(${name} COST_PER_CASE ${ARG_COST_PER_CASE}
                           ENVIRONMENT "TAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                       "TAVRIN_TEST_CACHE=${PROJECT_BINARY_DIR}/test-cache")
endfunction()
