#!/usr/bin/env bash
# The long run of the workspace queue hand-over test: by default 200 repetitions of its 100,000 rounds
# (some minutes under AddressSanitizer). A task left with no worker to serve it fails the run.
#   scripts/stress-queues.sh [repetitions] [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-200}
build=${2:-build/asan}
cmake --build "$build" --target ServerTests
"$build"/tests/Server/ServerTests \
    --gtest_filter='WorkspaceTaskQueueTest.ATaskPushedWhileTheOwnerLetsGoIsNeverLeftBehind' \
    --gtest_repeat="$repetitions" --gtest_break_on_failure
