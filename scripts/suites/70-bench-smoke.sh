#!/usr/bin/env bash
# The benchmark in its tiny mode (seconds): every contender still runs, mails the form and
# redirects, so bench/run cannot rot. The figures of so short a run mean nothing; the full
# run is bench/run.
# packages: gcc binutils strace libidn2-dev libunistring-dev lighttpd wrk gnuplot-nox php-cgi libphp-phpmailer redis-server spamassassin spamd rspamd
. "$(dirname "$0")/lib/prelude.sh"
set -e
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
FORMLETTER_BENCH_OUT="$out" timeout 300 bench/run --quick
test -s "$out/results.txt"
test -s "$out/scaling.png"
