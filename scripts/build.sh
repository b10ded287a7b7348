#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh release   -> build/release   (the server)
#   scripts/build.sh asan      -> build/asan      (tests under AddressSanitizer and UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
    release) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)    extra=(-DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON) ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

dir=build/$flavour
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
