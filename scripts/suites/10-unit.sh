#!/usr/bin/env bash
# The unit and end-to-end tests registered with CTest. The end-to-end ones wrap themselves
# in a private network namespace.
# packages: python3-aiosmtpd locales-all postfix spamassassin sasl2-bin libsasl2-modules
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${FORMLETTER_BUILD:-$PWD/build}"
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "no tests built in $build: cmake --preset default && cmake --build --preset default"
    exit 1
fi
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$(nproc)" --timeout 600
