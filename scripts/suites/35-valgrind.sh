#!/usr/bin/env bash
# Valgrind memcheck on the built program: the happy path and its main error paths (the
# proof-of-work check's among them), each against
# scripts/smtp-server on 127.0.0.x:25 (taking the mail, refusing the recipient, or refusing
# at the greeting) in a private network namespace. Every run must end with its own exit
# status, 0 errors and no byte of the heap left allocated, reachable or not.
# packages: valgrind python3-aiosmtpd
. "$(dirname "$0")/lib/prelude.sh"
set -e
if [ -z "${FORMLETTER_IN_NETNS:-}" ]; then
    FORMLETTER_IN_NETNS=1 exec scripts/in-netns "$0" "$@"
fi
# The program gets only the settings that a check sets.
dropSuiteVariables
# The same program with its C++ run-time shared: linked in, the run-time keeps its emergency
# exception pool to the end, and memcheck can have it freed only from the shared library.
program="$build/tests/formletter_shared_runtime"
work=$(mktemp -d)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_and_wait() {
    local ready=$1
    for _ in $(seq 100); do
        [ -s "$ready" ] && return 0
        sleep 0.1
    done
    echo "a server did not come up"
    exit 1
}

# One server that takes the mail, one that refuses every recipient, one that refuses at once.
serve() {  # serve HOST NAME [OPTION]
    scripts/smtp-server --host "$1" --port 25 --mailbox "$work/$2.mailbox" ${3:+"$3"} \
        >"$work/$2.out" 2>&1 &
    servers+=("$!")
}
serve 127.0.0.1 real
serve 127.0.0.2 rcpt --refuse-recipients
serve 127.0.0.3 greeting --refuse-greeting
for ready in real rcpt greeting; do start_and_wait "$work/$ready.out"; done

form() {  # form SMTP-HOST [FIELD=VALUE...]: the whole form, with fields replaced or left out
    local smtp=$1
    shift
    local -A fields=([SMTP]=$smtp [To]=to%40example.org [From]=from%40example.org
                     [Subject]=Checked [File]=%2Fthanks.html [Message]=hello+there)
    for change in "$@"; do
        if [[ $change == *=* ]]; then fields[${change%%=*}]=${change#*=}; else unset "fields[$change]"; fi
    done
    local body="" name
    for name in SMTP To From Subject File Message; do
        [ -n "${fields[$name]+set}" ] && body+="${body:+&}$name=${fields[$name]}"
    done
    printf '%s' "$body"
}

failed=0
check() {  # check NAME EXPECTED-STATUS CONTENT-LENGTH|- BODY TEXT-OF-THE-REPLY
    local name=$1 expected=$2 length=$3 body=$4 text=$5 log="$work/$1.log" status=0
    printf '%s' "$body" >"$work/body"
    if [ "$length" = - ]; then
        env -u CONTENT_LENGTH valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
            --errors-for-leak-kinds=all --error-exitcode=99 --log-file="$log" \
            "$program" <"$work/body" >"$work/out" || status=$?
    else
        CONTENT_LENGTH=$length valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
            --errors-for-leak-kinds=all --error-exitcode=99 --log-file="$log" \
            "$program" <"$work/body" >"$work/out" || status=$?
    fi
    local summary
    summary=$(grep -o 'ERROR SUMMARY: [0-9]* errors' "$log" || echo "no summary")
    if [ "$status" -ne "$expected" ] || [ "$summary" != "ERROR SUMMARY: 0 errors" ] ||
        ! grep -q 'All heap blocks were freed -- no leaks are possible' "$log" ||
        ! grep -qF "$text" "$work/out"; then
        echo "FAILED $name: exit status $status (expected $expected), $summary, reply:"
        sed 's/^/    /' "$work/out"
        sed 's/^/    /' "$log" | tail -30
        failed=1
    else
        echo "ok $name: exit status $status, $summary, no leaks"
    fi
}

whole=$(form 127.0.0.1)
check happy-path 0 "${#whole}" "$whole" "Location: /thanks.html"
check no-content-length 1 - "$whole" "CONTENT_LENGTH is zero."
body=$(form 127.0.0.1 SMTP)
check no-smtp-field 1 "${#body}" "$body" "Argument named SMTP doesn't exist."
body=$(form no-such-host.invalid)
check unknown-host 1 "${#body}" "$body" "Getting server address."
body=$(form 127.0.0.4)
check nobody-listening 1 "${#body}" "$body" "Connecting to just created socket."
body=$(form 127.0.0.3)
check greeting-refused 1 "${#body}" "$body" "Error waiting for a 220 response"
body=$(form 127.0.0.1 To=nobody)
check invalid-address 1 "${#body}" "$body" "Invalid address."
body=$(form 127.0.0.2)
check recipient-refused 1 "${#body}" "$body" "Error waiting for a 250 response"
body=$(form 127.0.0.1 File)
check no-file-after-mail 1 "${#body}" "$body" "Argument named File doesn't exist."
# The operator's settings: the refusal's reply kept for the log line, a form past the field
# limit, and a filled trap field, which mails nothing.
body=$(form 127.0.0.2)
FORMLETTER_LOG=1 check recipient-refused-logged 1 "${#body}" "$body" "Error waiting for a 250 response"
FORMLETTER_MAX_FIELDS=5 check too-many-fields 1 "${#whole}" "$whole" "The form is too large."
FORMLETTER_HONEYPOT=Message FORMLETTER_LOG=1 check trap-filled 0 "${#whole}" "$whole" "Location: /thanks.html"
# The form as fetch() posts it: multipart/form-data, asking for JSON; then a file and a body
# without its closing delimiter.
part() { printf -- '--b\r\nContent-Disposition: form-data; name="%s"%s\r\n\r\n%s\r\n' "$@"; }
multipart=$(part SMTP "" 127.0.0.1; part To "" to@example.org; part From "" from@example.org
    part Subject "" Checked; part Message "" $'one\r\ntwo \x1a'; part Upload '; filename=""' ""
    printf -- '--b--')
CONTENT_TYPE="multipart/form-data; boundary=b" HTTP_ACCEPT=application/json \
    check multipart-json 0 "${#multipart}" "$multipart" '{"ok":true}'
body=$(part Upload '; filename="a.txt"' "text"; printf -- '--b--')
CONTENT_TYPE="multipart/form-data; boundary=b" HTTP_ACCEPT=application/json \
    check multipart-file 1 "${#body}" "$body" '{"ok":false,"error":"A CGI error happened: Files are not supported."}'
CONTENT_TYPE="multipart/form-data; boundary=b" \
    check multipart-malformed 1 "$((${#multipart} - 5))" "$multipart" "The form is malformed."
# The proof-of-work check: a challenge handed out, the form with its solution (solved as the
# widget solves it) mailed, and the same solution refused.
(umask 077 && head -c 32 /dev/urandom | base64 >"$work/pow.key")
mkdir "$work/spent"
export FORMLETTER_POW_KEY_FILE="$work/pow.key" FORMLETTER_POW_SPENT="$work/spent"
REQUEST_METHOD=GET QUERY_STRING=challenge check pow-challenge 0 - "" '"signature":"'
challenge=$(tr -d '\r' <"$work/out" | sed '1,/^$/d')
solution=$(/usr/bin/python3 -c 'import json, sys, urllib.parse
sys.path.insert(0, "demo")
from submit_form import solved
print(urllib.parse.quote(solved(json.loads(sys.argv[1])), safe=""))' "$challenge")
body="$whole&altcha=$solution"
check pow-solved 0 "${#body}" "$body" "Location: /thanks.html"
FORMLETTER_LOG=1 check pow-replayed 1 "${#body}" "$body" "The spam check failed."
unset FORMLETTER_POW_KEY_FILE FORMLETTER_POW_SPENT
# A file attached, its body kept and its bytes base64-encoded into the mail; and one refused.
attached=$(part SMTP "" 127.0.0.1; part To "" to@example.org; part From "" from@example.org
    part Subject "" Checked; part File "" /thanks.html
    part CV '; filename="C:\fakepath\cv.txt"' $'Hello\r\n.two \x1a'; printf -- '--b--')
FORMLETTER_ATTACHMENTS=txt CONTENT_TYPE="multipart/form-data; boundary=b" \
    check multipart-attached 0 "${#attached}" "$attached" "Location: /thanks.html"
body=$(part Upload '; filename="a.exe.txt"' "text"; printf -- '--b--')
FORMLETTER_ATTACHMENTS=txt FORMLETTER_LOG=1 CONTENT_TYPE="multipart/form-data; boundary=b" \
    HTTP_ACCEPT=application/json check multipart-file-refused 1 "${#body}" "$body" \
    '{"ok":false,"error":"A CGI error happened: File type not allowed: a.exe.txt. Allowed: txt."}'
if [ "$(grep -c '^Subject: Checked' "$work/real.mailbox")" -ne 5 ]; then
    echo "FAILED: the server should hold the mails of the happy path, the missing File, the multipart form, the solved form and the attached file"
    failed=1
fi
exit "$failed"
