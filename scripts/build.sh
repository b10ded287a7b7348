#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh release   -> build/release   (the server)
#   scripts/build.sh asan      -> build/asan      (tests under AddressSanitizer and UBSan)
#   scripts/build.sh tsan      -> build/tsan      (the threaded tests under ThreadSanitizer; scripts/test-tsan.sh)
#   scripts/build.sh coverage  -> build/coverage  (tests with gcov line and branch counts)
#   scripts/build.sh bench     -> build/bench     (the whole tree with the benchmarks, Release; a folder of
#                                                  its own, so that building it leaves build/release as it
#                                                  is; scripts/test.sh builds it warnings as errors)
#   scripts/build.sh fuzz      -> build/fuzz      (the libFuzzer targets, built with clang)
# Names after the flavour build only those targets (scripts/build.sh release TavrinServer).
# TAVRIN_WARNINGS_AS_ERRORS=ON fails the release or bench build on any compiler warning (the asan flavour
# always does): scripts/test.sh, and so CI, checks the bench flavour so.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
shift || true
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
case "$flavour" in
    release) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                    -DTAVRIN_WARNINGS_AS_ERRORS="${TAVRIN_WARNINGS_AS_ERRORS:-OFF}") ;;
    # Warnings are errors here: scripts/test.sh, and so CI, builds this flavour, so that none comes back.
    # Line tables only: all the sanitizers' stacks need, at a good part less build time than full
    # debug information.
    # TAVRIN_BUILD_BENCH=ON builds the benchmarks here too; scripts/test.sh builds them in the bench
    # flavour, where their figures come from.
    asan)    extra=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTAVRIN_SANITIZE=ON
                    -DTAVRIN_WARNINGS_AS_ERRORS=ON -DTAVRIN_BUILD_BENCH="${TAVRIN_BUILD_BENCH:-OFF}") ;;
    bench)   extra=(-DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON -DTAVRIN_BUILD_TESTS="${TAVRIN_BUILD_TESTS:-ON}"
                    -DTAVRIN_WARNINGS_AS_ERRORS="${TAVRIN_WARNINGS_AS_ERRORS:-OFF}") ;;
    tsan)    extra=(-DCMAKE_BUILD_TYPE=Debug -DTAVRIN_TSAN=ON) ;;
    coverage) extra=(-DCMAKE_BUILD_TYPE=Debug -DTAVRIN_COVERAGE=ON) ;;
    fuzz)    scripts/install-deps.sh --fuzz
             extra=(-DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_FUZZERS=ON
                    -DCMAKE_CXX_COMPILER=clang++-16)
             targets=(--target MessageReaderFuzzer TaskServingFuzzer) ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

dir=build/$flavour
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
