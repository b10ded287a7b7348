#!/usr/bin/env bash
# Builds the threaded tests under ThreadSanitizer and runs them: the selector, the select thread, the
# workspaces and their queues, the worker pool and task processor, the handle registry, the loopback
# serving tests, the line of turns of the texts of several statements with their loopback suites, the
# bridge's result set with its rows read ahead on a thread of their own, its stored results of later
# statements, and the turns of the driver's connects. Not part of scripts/test.sh: it is a second full
# build of the libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh tsan ProtocolTests ServerTests ServerDispatchTests BrovaneTests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}
tests='^Selector$|ThreadSelectTest|RuntimeLoopbackTest|BorrowedConnectionTest|WorkspaceManagerTest|WorkspaceTaskQueue|WorkspaceQueueTest|SocketWorkspaceTest'
tests+='|HandleRegistry|HandleNumberPool|ThreadWork|TaskProcessorTest|StatementService|RequestService'
tests+='|TurnQueueTest|SeveralStatementsTest|TextsWaitingForTurnsTest'
tests+='|BvnResultSetTest|ReadAheadTest|BvnStoredResultSetTest|PostgresExecutorTest'
tests+='|ODBCConnContext|DriverMemoryTest'
ctest --test-dir build/tsan --output-on-failure -j "$(nproc)" --timeout 600 -R "$tests"
