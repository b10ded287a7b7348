#!/usr/bin/env bash
# Sets up everything, builds the server and starts it on the embedded SQLite demo data source.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release

# The server program does not exist yet: this command only builds for now.
echo "Build finished in build/release. The server program is not part of the tree yet."
