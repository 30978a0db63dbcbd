#!/usr/bin/env bash
# The unit and end-to-end tests registered with CTest. The end-to-end ones wrap themselves
# in a private network namespace.
# packages: python3-aiosmtpd locales-all postfix dovecot-imapd spamassassin spamd rspamd sasl2-bin libsasl2-modules tinyproxy-bin libmime-tools-perl maildir-utils redis-server
. "$(dirname "$0")/lib/prelude.sh"
set -e
requireTests
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$(nproc)" --timeout 600
