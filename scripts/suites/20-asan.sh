#!/usr/bin/env bash
# The unit and end-to-end tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset asan, into build-asan/). Any report of either fails its test, and so the suite.
# packages: g++ libasan8 libubsan1 python3-aiosmtpd postfix sasl2-bin libsasl2-modules tinyproxy-bin
. "$(dirname "$0")/lib/prelude.sh"
set -e
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$(nproc)" --timeout 600
