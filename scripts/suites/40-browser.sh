#!/usr/bin/env bash
# formletter as a visitor meets it: scripts/demo's lighttpd and SMTP server, driven by headless
# Chromium, with the real altcha widget solving the proof-of-work challenge; a page of one
# origin posting with fetch() to the program on another (FORMLETTER_ORIGINS); the site's own
# error page (FORMLETTER_ERROR_PAGE) in its stylesheet; then scripts/demo
# --once as CI runs it. Everything runs in private network
# namespaces, so port 25 and the web port never touch the host. Screenshots of every page the
# browser saw go to $FORMLETTER_BUILD/screenshots/.
# packages: lighttpd python3-aiosmtpd chromium chromium-driver python3-selenium nodejs
. "$(dirname "$0")/lib/prelude.sh"
set -e
export FORMLETTER_SCREENSHOTS="$build/screenshots"
rm -rf "$FORMLETTER_SCREENSHOTS"

# Whatever a run leaves, even one cut short by its time limit, is under here.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The namespaces have no network: the widget comes from npm first.
scripts/install-widget </dev/null

echo "-- the sample form in Chromium"
TMPDIR=$scratch timeout 600 scripts/in-netns /usr/bin/python3 tests/browser/contact_form_test.py

echo "-- the site's own error page, with its stylesheet, showing a refused file's markup as text"
TMPDIR=$scratch timeout 300 scripts/in-netns /usr/bin/python3 tests/browser/error_page_test.py

echo "-- a static site's page posting with fetch() to formletter on another origin"
TMPDIR=$scratch timeout 300 scripts/in-netns /usr/bin/python3 \
    tests/browser/cross_origin_test.py

# scripts/demo --once with no standard input, once where port 25 is free and once where it is
# taken, so that the demo must move into a namespace of its own; each must print the mail and
# leave nothing in its temp dir.
for where in "port 25 free" "port 25 taken"; do
    echo "-- scripts/demo --once, $where"
    mkdir "$scratch/tmp"
    if [ "$where" = "port 25 free" ]; then
        run=(scripts/demo --once)
    else
        run=(/usr/bin/python3 tests/browser/holding_port_25.py scripts/demo --once)
    fi
    TMPDIR="$scratch/tmp" timeout 300 scripts/in-netns "${run[@]}" </dev/null | tee "$scratch/out"
    grep -q '^Subject: Message from the contact form$' "$scratch/out"
    grep -q '^Name: Zoë Ångström$' "$scratch/out"
    [ "$where" = "port 25 free" ] || grep -q 'private network namespace' "$scratch/out"
    [ -z "$(ls -A "$scratch/tmp")" ] || { echo "scripts/demo left: $(ls -A "$scratch/tmp")"; exit 1; }
    rmdir "$scratch/tmp"
done
