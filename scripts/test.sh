#!/usr/bin/env bash
# Sets up everything the tests need, builds under AddressSanitizer/UBSan and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The benchmarks are built with the tests (not run), so that one that no longer compiles or links fails.
TAVRIN_BUILD_BENCH=ON scripts/build.sh asan

# Every back end was installed above: one that cannot run (PostgreSQL, the KDC) fails the tests that need
# it instead of letting them skip. TAVRIN_SKIP_BACKENDS=postgres,kdc (either or both) skips them on purpose.
export TAVRIN_REQUIRE_BACKENDS=${TAVRIN_REQUIRE_BACKENDS:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The optimised build warns where the asan build cannot (GCC's -Warray-bounds and -Wstringop-overflow need
# its inlining): the libraries and the server program are built as the release flavour is, warnings as
# errors, in a folder of their own, at the lowest priority and one compile at a time while the tests run,
# so that it takes little more than the processor time the tests leave idle. Without debug information,
# which decides no warning, that is some 3.5 minutes of one core. TAVRIN_CHECK_RELEASE=0 leaves it out.
release_check=
if [ "${TAVRIN_CHECK_RELEASE:-1}" = 1 ]; then
    cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g0 -DNDEBUG" -DTAVRIN_WARNINGS_AS_ERRORS=ON >/dev/null
    nice -n 19 cmake --build build/release-check -j 1 --target TavrinServer >build/release-check.log 2>&1 &
    release_check=$!
fi

status=0
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
if [ -n "$release_check" ] && ! wait "$release_check"; then
    echo "The release build of the libraries and the server program failed (build/release-check.log):" >&2
    grep -E -A3 "warning|error" build/release-check.log >&2 || tail -n 40 build/release-check.log >&2
    status=1
fi
exit "$status"
