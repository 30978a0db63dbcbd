#!/usr/bin/env bash
# 50 submissions in flight at once through lighttpd (mod_cgi) to aiosmtpd, in a private network
# namespace: every browser gets its redirect and every mail arrives byte for byte as its form
# said. bench/load runs the full size (200).
# packages: lighttpd python3-aiosmtpd
. "$(dirname "$0")/lib/prelude.sh"
set -e
timeout 300 bench/load --count 50 --program "$build/formletter"
