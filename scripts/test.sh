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
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 600
