#!/usr/bin/env bash
# The unit and end-to-end tests registered with CTest. The end-to-end ones wrap themselves
# in a private network namespace.
# packages: python3-aiosmtpd locales-all postfix spamassassin
set -euo pipefail
ctest --test-dir "$FORMLETTER_BUILD" --output-on-failure -j "$(nproc)" --timeout 600
