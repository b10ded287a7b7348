#!/usr/bin/env bash
# Sets up everything the tests need, builds under AddressSanitizer/UBSan and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's time (the installation, the asan build, the tests, the wait for the optimised tree) is printed
# at the end, so that a slow run shows where its time went.
started=$SECONDS
phases=()
phase_done() {
    phases+=("$1 $((SECONDS - started)) s")
    started=$SECONDS
}

scripts/install-deps.sh
phase_done "packages"

# The optimised tree warns where the asan tree cannot (GCC's -Warray-bounds and -Wstringop-overflow need its
# inlining): the whole tree, libraries, programs, tests and benchmarks, is built as the bench flavour builds
# it, warnings as errors, in build/bench, the tree the benchmarks are built and run in. It runs beside the
# asan build and the tests at the lowest priority, so that it takes the processor time they leave idle and
# every core once they are done. It is part of the run on a machine of 4 cores or more; on a smaller one
# the minute it adds after the tests would take the run past a quarter hour. TAVRIN_CHECK_RELEASE=1 or 0
# decides on any machine.
# Its test programs add many processor-minutes: they are part of the check on a machine of 8 cores or more,
# where they cost the run little time, and left out on a smaller one, where they would add many minutes (TAVRIN_CHECK_RELEASE_TESTS=ON or OFF decides on any machine).
release_check=
if [ "${TAVRIN_CHECK_RELEASE:-$(if [ "$(nproc)" -ge 4 ]; then echo 1; else echo 0; fi)}" = 1 ]; then
    release_tests=${TAVRIN_CHECK_RELEASE_TESTS:-$(if [ "$(nproc)" -ge 8 ]; then echo ON; else echo OFF; fi)}
    mkdir -p build
    TAVRIN_BUILD_TESTS=$release_tests TAVRIN_WARNINGS_AS_ERRORS=ON nice -n 19 scripts/build.sh bench \
        >build/bench.log 2>&1 &
    release_check=$!
fi

if ! scripts/build.sh asan; then
    [ -z "$release_check" ] || wait "$release_check" || true
    exit 1
fi
phase_done "asan build"

# Every back end was installed above: one that cannot run (PostgreSQL, the KDC) fails the tests that need
# it instead of letting them skip. TAVRIN_SKIP_BACKENDS=postgres,kdc (either or both) skips them on purpose.
export TAVRIN_REQUIRE_BACKENDS=${TAVRIN_REQUIRE_BACKENDS:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
phase_done "tests"
if [ -n "$release_check" ]; then
    if ! wait "$release_check"; then
        echo "The optimised build of the whole tree failed (build/bench.log):" >&2
        grep -E -A3 "warning|error" build/bench.log >&2 || tail -n 40 build/bench.log >&2
        status=1
    fi
    phase_done "optimised tree after the tests"
fi
echo "Time taken, on $(nproc) cores: $(IFS=,; echo "${phases[*]}" | sed 's/,/, /g')"
exit "$status"
