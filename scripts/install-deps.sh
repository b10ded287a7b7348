#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with. Idempotent.
#   scripts/install-deps.sh          everything the server and the test suite need
#   scripts/install-deps.sh --fuzz   also clang for the libFuzzer build
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config lld
    libgtest-dev libgmock-dev libbenchmark-dev
    libicu-dev libssl-dev libexpat1-dev
    unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3 odbc-postgresql postgresql
    libkrb5-dev krb5-kdc krb5-admin-server krb5-user
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang-16 libclang-rt-16-dev)
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
