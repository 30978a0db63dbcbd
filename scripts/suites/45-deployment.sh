#!/usr/bin/env bash
# What docs/deployment.md promises: cmake --install puts the program in bin/ or the CGI folder
# chosen at configure time, cpack -G DEB packs it, and the program from that package mails the
# sample form of demo/ behind lighttpd, Apache and nginx (through fcgiwrap), each configured
# with the snippet the document shows; and that lighttpd with the proof-of-work snippet hands
# out a challenge that a Python solver solves, mails the form that carries the solution, and
# refuses the same solution a second time. The servers run in a private network namespace.
# The .deb must also carry what a packager's users expect of it: the copyright file in Debian's
# format, each snippet as an example file, the proof-of-work widget, and the state folder that
# its postinst gives to the web server's user; and its program must be hardened.
# packages: lighttpd apache2 nginx fcgiwrap python3-aiosmtpd dpkg-dev python3-debian binutils
. "$(dirname "$0")/lib/prelude.sh"
set -e
python=/usr/bin/python3

# The fenced block after the line "<!-- snippet: NAME -->", as the document shows it.
snippet_text() {
    awk -v marker="<!-- snippet: $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' docs/deployment.md
}

# The snippet NAME with the document's program path and fcgiwrap socket replaced by this run's.
snippet() {
    snippet_text "$1" |
        sed -e "s|/usr/lib/cgi-bin|$program_dir|g" -e "s|unix:/run/fcgiwrap.socket|unix:$state/fcgiwrap.socket|g" \
            -e "s|/etc/formletter/pow.key|$state/pow.key|g" -e "s|/var/lib/formletter/spent|$state/spent|g"
}

ended() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# Posts a form whose "To" the snippets' settings leave out to the program at URL, and checks
# that the program refused it: so the settings did reach it.
unlisted_recipient_refused() {
    "$python" - "$1" <<'EOF'
import sys, urllib.error, urllib.parse, urllib.request
fields = {"SMTP": "127.0.0.1", "To": "someone@elsewhere.net", "From": "form@example.org",
          "Subject": "Not listed", "File": "/thanks.html", "Message": "Hi"}
request = urllib.request.Request(sys.argv[1], urllib.parse.urlencode(fields).encode("ascii"))
try:
    page = urllib.request.urlopen(request, timeout=30).read()
except urllib.error.HTTPError as error:
    page = error.read()
sys.exit(0 if b"A CGI error happened: Recipient not allowed." in page else 1)
EOF
}

# Posts three forms to the program at URL, following no redirect: one that is mailed (a full
# URL as "File", which every server passes on as a redirect), one without "SMTP" and one naming
# a listed server that does not resolve. Each must get its status: 302, 400 and 502.
statuses_answered() {
    "$python" - "$1" <<'EOF'
import sys, urllib.error, urllib.parse, urllib.request
class Unfollowed(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *arguments):
        return None
opener = urllib.request.build_opener(Unfollowed)
form = {"SMTP": "127.0.0.1", "To": "webmaster@example.org", "From": "form@example.org",
        "Subject": "Statuses", "File": "https://www.example.org/thanks.html", "Message": "Hi"}
for changes, expected in (({}, 302), ({"SMTP": None}, 400), ({"SMTP": "mail.example.org"}, 502)):
    fields = {name: value for name, value in {**form, **changes}.items() if value is not None}
    request = urllib.request.Request(sys.argv[1], urllib.parse.urlencode(fields).encode("ascii"))
    try:
        status = opener.open(request, timeout=60).status
    except urllib.error.HTTPError as error:
        status = error.code
    if status != expected:
        sys.exit(f"{changes or 'the whole form'}: status {status}, not {expected}")
EOF
}

# Posts the form to the program at URL as fetch() with FormData does: multipart/form-data, a
# value holding CR LF and byte 26, Accept asking for JSON. The answer must be {"ok":true} and
# the value must reach MAILBOX byte for byte; a form without "SMTP" must get 400 and its error
# as JSON. So the server passes the body as sent, CONTENT_TYPE and HTTP_ACCEPT on.
script_form_answered() {
    "$python" - "$1" "$2" <<'EOF'
import json, sys, urllib.error, urllib.request
boundary = b"----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a"
value = b"multipart line one\r\nline two \x1a and \"quotes\""
form = [(b"SMTP", b"127.0.0.1"), (b"To", b"webmaster@example.org"),
        (b"From", b"form@example.org"), (b"Subject", b"From script"), (b"Message", value)]
def post(fields):
    body = b"".join(b"--" + boundary + b'\r\nContent-Disposition: form-data; name="' + name +
                    b'"\r\n\r\n' + data + b"\r\n" for name, data in fields)
    body += b"--" + boundary + b"--\r\n"
    request = urllib.request.Request(sys.argv[1], body, {
        "Content-Type": "multipart/form-data; boundary=" + boundary.decode(),
        "Accept": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return reply.status, reply.headers.get("Content-Type"), reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), error.read()
answer = post(form)
if answer != (200, "application/json", b'{"ok":true}'):
    sys.exit(f"the mailed form got {answer}")
with open(sys.argv[2], "rb") as mailbox:
    if b"Message: " + value + b"\r\n" not in mailbox.read():
        sys.exit("the value did not arrive byte for byte")
status, kind, text = post(form[1:])
if (status, kind) != (400, "application/json") or json.loads(text) != {
        "ok": False, "error": "A CGI error happened: Argument named SMTP doesn't exist."}:
    sys.exit(f"the form without SMTP got {status} {kind} {text!r}")
EOF
}

# Whether the access log LOG shows a POST to the program answered with each STATUS.
statuses_logged() {
    local log=$1 status
    shift
    for status in "$@"; do
        grep -Eq "\"POST /cgi-bin/formletter[^\"]*\" $status " "$log" ||
            { echo "$log has no POST answered $status:"; cat "$log"; return 1; }
    done
}

# Sends the program at PORT a form whose body stops halfway, then closes, as a visitor whose
# connection dropped does. Whatever the server does with it (lighttpd and nginx wait for the
# whole body; Apache hands the program what came), no mail may arrive.
cut_body_sends_nothing() {
    local before
    before=$(grep -c '^Subject: ' "$state/mailbox" || true)
    "$python" - "$1" <<'EOF'
import socket, sys, urllib.parse
form = urllib.parse.urlencode({"SMTP": "127.0.0.1", "To": "webmaster@example.org",
                               "From": "form@example.org", "Subject": "Cut short",
                               "File": "/thanks.html", "Message": "x" * 2000}).encode()
head = (f"POST /cgi-bin/formletter HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        f"Content-Type: application/x-www-form-urlencoded\r\n"
        f"Content-Length: {2 * len(form)}\r\n\r\n").encode()
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30) as client:
    client.sendall(head + form)
EOF
    # The program would have mailed within a moment; three seconds are far past that.
    for _ in $(seq 30); do
        [ "$(grep -c '^Subject: ' "$state/mailbox" || true)" -ne "$before" ] && break
        sleep 0.1
    done
    [ "$(grep -c '^Subject: ' "$state/mailbox" || true)" -eq "$before" ]
}

# Posts 20 MB to the program at URL, past its 8 MiB limit, as a page and as fetch() asking for
# JSON: each must get its 413 answer, which a web server loses when the program stops reading
# while it still writes the body (Apache: "Empty reply from server", AH02651 Broken pipe).
too_large_answered() {
    "$python" - "$1" <<'EOF'
import json, sys, urllib.error, urllib.request
body = b"SMTP=127.0.0.1&To=webmaster%40example.org&Message=" + b"x" * (20 * 1000 * 1000)
message = "A CGI error happened: The form is too large."
for accept in ("text/html", "application/json"):
    request = urllib.request.Request(sys.argv[1], body, {
        "Content-Type": "application/x-www-form-urlencoded", "Accept": accept})
    try:
        reply = urllib.request.urlopen(request, timeout=120)
        status, text = reply.status, reply.read()
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read()
    text = text.decode("utf-8", "replace")
    if status != 413:
        sys.exit(f"{accept}: status {status}, not 413: {text[:200]!r}")
    if accept == "application/json" and json.loads(text) != {"ok": False, "error": message}:
        sys.exit(f"the JSON answer was {text[:200]!r}")
    if accept == "text/html" and message not in text:
        sys.exit(f"the page was {text[:200]!r}")
EOF
}

# serve NAME PORT COMMAND...: runs the web server COMMAND, posts the sample form to it and
# checks that one more mail arrived, from the snippet's sender with the visitor in Reply-To,
# that the settings refuse an unlisted recipient, that a multipart form asking for JSON is
# answered in JSON and mailed as sent, that the program's log lines reach the server's error
# log, and that failed and mailed forms reach its access log as 400, 502 and 302; then stops
# the server.
serve() {
    local name=$1 port=$2 before senders pid
    shift 2
    echo "-- $name"
    before=$(grep -c '^Subject: ' "$state/mailbox" || true)
    senders=$(grep -c '^Reply-To: ' "$state/mailbox" || true)
    # A session of its own: Apache stops its children by signalling its whole group.
    setsid "$@" >"$state/$name.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        ended "$pid" && break
        sleep 0.1
    done
    if ! "$python" demo/submit_form.py "http://127.0.0.1:$port/" ||
        [ "$(grep -c '^Subject: ' "$state/mailbox")" -ne $((before + 1)) ]; then
        echo "$name did not mail the form. It said:"
        cat "$state/$name.log" "$state"/*error.log 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if [ "$(grep -cE '^From: (.*<)?forms@example[.]org' "$state/mailbox")" -ne $((senders + 1)) ] ||
        [ "$(grep -c '^Reply-To: ' "$state/mailbox")" -ne $((senders + 1)) ]; then
        echo "$name did not hand the program the snippet's sender."
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if ! unlisted_recipient_refused "http://127.0.0.1:$port/cgi-bin/formletter"; then
        echo "$name did not hand the program the snippet's settings."
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if ! statuses_answered "http://127.0.0.1:$port/cgi-bin/formletter"; then
        echo "$name did not pass on the program's statuses."
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if ! script_form_answered "http://127.0.0.1:$port/cgi-bin/formletter" "$state/mailbox"; then
        echo "$name did not pass a form posted from script on as it was sent."
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if ! cut_body_sends_nothing "$port"; then
        echo "$name mailed a form whose body was cut short."
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    if [[ $name == apache* ]] && ! too_large_answered "http://127.0.0.1:$port/cgi-bin/formletter"; then
        echo "$name did not pass on the answer to a body past the limit."
        cat "$state/$name-error.log" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    # The snippet's FORMLETTER_LOG: the program's line for each failure, where the server
    # keeps what a CGI program writes to standard error. lighttpd run with -D (as systemd
    # runs it) hands it its own standard error; Apache and nginx write it to their error logs.
    # A server may write the last of them just after its answer, so it gets a little while.
    # nginx drops a line's closing full stop, so the lines are looked for without it. Each
    # names the client and has a time: the server's own, or the program's where it adds none.
    local errors="$state/$name-error.log" line missing
    [ "$name" = lighttpd ] && errors="$state/$name.log"
    for _ in $(seq 50); do
        missing=""
        for line in "A CGI error happened: Argument named SMTP doesn't exist" \
            "A Socket error happened: Getting server address" \
            "A CGI error happened: Recipient not allowed"; do
            grep -F "formletter: " "$errors" | grep -F "[client 127.0.0.1] $line" |
                grep -Eq '[0-9]{2}:[0-9]{2}:[0-9]{2}' ||
                missing="formletter: [client 127.0.0.1] $line, with a time"
        done
        [ -z "$missing" ] && break
        sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid" || true
    if [ -n "$missing" ]; then
        echo "$errors lacks \"$missing\":"
        cat "$errors"
        return 1
    fi
    # Read once the server has stopped: lighttpd writes its access log in batches.
    statuses_logged "$state/$name-access.log" 302 400 502
}

# Posts forms to the program at URL as a script that did the widget's work: the challenge
# (JSON, never cached) solved in Python, then the form with the solution, which must be mailed
# into MAILBOX; the same solution again, and a form without one, must get 403 and the spam
# check's error, and no mail.
proof_of_work_answered() {
    "$python" - "$1" "$2" "$root/demo" <<'EOF'
import json, sys, urllib.error, urllib.parse, urllib.request
sys.path.insert(0, sys.argv[3])
from submit_form import solved
def post(fields):
    request = urllib.request.Request(sys.argv[1], urllib.parse.urlencode(fields).encode("ascii"),
                                     {"Accept": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return reply.status, json.loads(reply.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read())
with urllib.request.urlopen(sys.argv[1] + "?challenge", timeout=60) as reply:
    kind, cache = reply.headers.get("Content-Type"), reply.headers.get("Cache-Control")
    challenge = json.loads(reply.read())
if (kind, cache) != ("application/json", "no-store"):
    sys.exit(f"the challenge came as {kind}, {cache}")
form = {"SMTP": "127.0.0.1", "To": "webmaster@example.org", "From": "form@example.org",
        "Subject": "Solved in Python", "Message": "Hi", "altcha": solved(challenge)}
with open(sys.argv[2], "rb") as mailbox:
    before = mailbox.read().count(b"Subject: Solved in Python")
refused = (403, {"ok": False, "error": "A CGI error happened: The spam check failed."})
for fields, expected in ((form, (200, {"ok": True})), (form, refused),
                         ({n: v for n, v in form.items() if n != "altcha"}, refused)):
    answer = post(fields)
    if answer != expected:
        sys.exit(f"a form {'with' if 'altcha' in fields else 'without'} its solution got {answer}")
with open(sys.argv[2], "rb") as mailbox:
    if mailbox.read().count(b"Subject: Solved in Python") != before + 1:
        sys.exit("the solved form was not mailed exactly once")
EOF
}

# Inside the namespace: one SMTP server, then each web server in turn.
if [ "${1:-}" = "--serve" ]; then
    state=$2 program_dir=$3 site="$root/demo/site"
    "$python" scripts/smtp-server --host 127.0.0.1 --port 25 --mailbox "$state/mailbox" \
        >"$state/smtp.log" 2>&1 &
    smtp=$!
    trap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT
    for _ in $(seq 100); do grep -qx ready "$state/smtp.log" && break; sleep 0.1; done

    cat >"$state/lighttpd.conf" <<EOF
server.bind = "127.0.0.1"
server.port = 8101
server.document-root = "$site"
server.errorlog = "$state/lighttpd-error.log"
server.modules += ( "mod_accesslog" )
accesslog.filename = "$state/lighttpd-access.log"
index-file.names = ( "index.html" )
$(snippet lighttpd)
EOF
    serve lighttpd 8101 lighttpd -D -f "$state/lighttpd.conf"

    # Real root hands Apache's children to nobody; root of a user namespace may not.
    apache_user=""
    [ "$FORMLETTER_REAL_ROOT" = yes ] && apache_user="User nobody
Group nogroup"
    # Apache twice: with mod_cgi under prefork, and with mod_cgid under event, as Debian sets
    # it up by default; mod_cgid writes the program's standard error into the log bare.
    apache_conf() {
        local name=$1 port=$2 mpm=$3 cgi=$4
        cat <<EOF
ServerRoot /etc/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $state/$name.pid
ErrorLog $state/$name-error.log
CustomLog $state/$name-access.log "%h %l %u %t \"%r\" %>s %b"
$apache_user
LoadModule mpm_${mpm}_module /usr/lib/apache2/modules/mod_mpm_$mpm.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
LoadModule ${cgi}_module /usr/lib/apache2/modules/mod_$cgi.so
LoadModule env_module /usr/lib/apache2/modules/mod_env.so
$([ "$cgi" = cgid ] && echo "ScriptSock $state/$name-cgid.sock")
TypesConfig /etc/mime.types
DocumentRoot "$site"
<Directory "$site">
    Require all granted
</Directory>
DirectoryIndex index.html
$(snippet apache)
EOF
    }
    apache_conf apache 8102 prefork cgi >"$state/apache.conf"
    serve apache 8102 apache2 -f "$state/apache.conf" -DFOREGROUND
    apache_conf apache-cgid 8105 event cgid >"$state/apache-cgid.conf"
    serve apache-cgid 8105 apache2 -f "$state/apache-cgid.conf" -DFOREGROUND

    # -f, as Debian's service runs it: the programs' standard error goes to nginx's error log.
    # fcgiwrap hands the program its own environment: without the suite's variables, as a
    # service has none.
    (dropSuiteVariables && exec fcgiwrap -f -c 1 -s "unix:$state/fcgiwrap.socket") \
        >"$state/fcgiwrap.log" 2>&1 &
    for _ in $(seq 100); do [ -S "$state/fcgiwrap.socket" ] && break; sleep 0.1; done
    chmod 666 "$state/fcgiwrap.socket" # nginx's workers are not its owner
    ln -s /etc/nginx/fastcgi_params "$state/" # where the snippet's include looks, beside nginx.conf
    # Root of a user namespace may neither hand files to nobody nor change its groups.
    nginx_user=""
    [ "$FORMLETTER_REAL_ROOT" = yes ] || nginx_user="user root root;
master_process off;"
    cat >"$state/nginx.conf" <<EOF
$nginx_user
daemon off;
pid $state/nginx.pid;
error_log $state/nginx-error.log;
events {}
http {
    access_log $state/nginx-access.log;
    client_body_temp_path $state/nginx-body;
    fastcgi_temp_path $state/nginx-fastcgi;
    proxy_temp_path $state/nginx-proxy;
    uwsgi_temp_path $state/nginx-uwsgi;
    scgi_temp_path $state/nginx-scgi;
    include /etc/nginx/mime.types;
    server {
        listen 127.0.0.1:8103;
        root $site;
        index index.html;
$(snippet nginx)
    }
}
EOF
    serve nginx 8103 nginx -p "$state" -c "$state/nginx.conf"

    echo "-- lighttpd with the proof-of-work check"
    (umask 077 && head -c 32 /dev/urandom | base64 >"$state/pow.key")
    mkdir -m 700 "$state/spent"
    cat >"$state/lighttpd-pow.conf" <<EOF
server.bind = "127.0.0.1"
server.port = 8104
server.document-root = "$site"
server.errorlog = "$state/lighttpd-pow-error.log"
index-file.names = ( "index.html" )
$(snippet lighttpd-pow)
EOF
    setsid lighttpd -D -f "$state/lighttpd-pow.conf" >"$state/lighttpd-pow.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/8104") 2>/dev/null && break
        ended "$pid" && break
        sleep 0.1
    done
    before=$(grep -c '^Subject: ' "$state/mailbox" || true)
    # The sample form carries the widget: submit_form.py does the widget's work.
    if ! "$python" demo/submit_form.py "http://127.0.0.1:8104/" ||
        [ "$(grep -c '^Subject: ' "$state/mailbox")" -ne $((before + 1)) ] ||
        ! proof_of_work_answered "http://127.0.0.1:8104/cgi-bin/formletter" "$state/mailbox" ||
        [ -z "$(ls "$state/spent")" ]; then
        echo "lighttpd with the proof-of-work check did not take each solved form once:"
        cat "$state/lighttpd-pow.log" "$state/lighttpd-pow-error.log" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    kill -TERM "$pid"
    wait "$pid" || true
    grep -qF "[client 127.0.0.1] A CGI error happened: The spam check failed. (the challenge was solved before)" \
        "$state/lighttpd-pow.log" ||
        { echo "the log lacks the refused replay:"; cat "$state/lighttpd-pow.log"; exit 1; }
    exit 0
fi

scratch=$(mktemp -d)
chmod 755 "$scratch" # the web servers' own users read the program and write their logs here
trap 'rm -rf "$scratch"' EXIT

echo "-- cmake --install puts the program in bin/"
cmake --install "$build" --prefix "$scratch/local" >/dev/null
[ -x "$scratch/local/bin/formletter" ]

echo "-- configured for lib/cgi-bin: cmake --install, then cpack -G DEB"
# The widget comes from npm before the build, as a packager would fetch it (scripts/install-widget
# installs npm where it is missing).
scripts/install-widget "$build/demo-widget" </dev/null
cmake -S . -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DFORMLETTER_BUILD_TESTS=OFF \
    -DFORMLETTER_INSTALL_CGI_DIR=lib/cgi-bin -DFORMLETTER_WIDGET_DIR="$build/demo-widget" >/dev/null
cmake --build "$scratch/build" -j "$(nproc)" >/dev/null
cmake --install "$scratch/build" --prefix "$scratch/usr" >/dev/null
[ -x "$scratch/usr/lib/cgi-bin/formletter" ]
(cd "$scratch/build" && cpack -G DEB >/dev/null)
deb=$(echo "$scratch"/build/formletter_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/lib/cgi-bin/formletter$' <<<"$contents"
grep -q libc6 <<<"$(dpkg-deb -f "$deb" Depends)"
# libssl only serves a relay with TLS, which it loads on demand: recommended, not required.
grep -qw libssl3 <<<"$(dpkg-deb -f "$deb" Recommends)"
if grep -q libssl <<<"$(dpkg-deb -f "$deb" Depends)"; then
    echo "the .deb depends on libssl, which only a relay with TLS needs"
    exit 1
fi
for path in ./usr/share/doc/formletter/copyright ./usr/share/formletter/altcha/altcha.js \
    ./var/lib/formletter/ ./usr/share/doc/formletter/examples/{lighttpd,apache,nginx,lighttpd-pow}.conf; do
    grep -qF " $path" <<<"$contents" || { echo "the .deb lacks $path"; exit 1; }
done
# The delivery command's units, where systemd looks for a package's own, and enabled by no
# one: the .deb brings no link under /etc/systemd/system and no postinst that makes one.
for unit in formletter-deliver.service formletter-deliver.timer; do
    grep -q " \./usr/lib/systemd/system/$unit\$" <<<"$contents" || { echo "the .deb lacks $unit"; exit 1; }
done
if grep -q '/etc/systemd' <<<"$contents"; then
    echo "the .deb enables a unit of its own"
    exit 1
fi
dpkg-deb -x "$deb" "$scratch/root"
for unit in formletter-deliver.service formletter-deliver.timer; do
    diff <(snippet_text "$unit") "$scratch/root/usr/lib/systemd/system/$unit" ||
        { echo "$unit is not the snippet of docs/deployment.md"; exit 1; }
done
if dpkg-deb -e "$deb" "$scratch/units-control" && grep -rqs 'systemctl\|deb-systemd' "$scratch/units-control"; then
    echo "the .deb's scripts start or enable the delivery timer"
    exit 1
fi

echo "-- the .deb's copyright, examples and program"
# Debian's own reader of the format, strict: formletter's files under the licence of LICENSE
# (its text the same, line breaks aside), the widget's under its authors' copyright.
"$python" - "$scratch/root/usr/share/doc/formletter/copyright" LICENSE <<'EOF'
import sys
from debian.copyright import Copyright
with open(sys.argv[1]) as file:
    copyright = Copyright(file, strict=True)
with open(sys.argv[2]) as file:
    license = file.read()
if copyright.header.upstream_name != "formletter":
    sys.exit(f"Upstream-Name is {copyright.header.upstream_name}")
program = copyright.find_files_paragraph("usr/lib/cgi-bin/formletter")
if program.copyright != "2027 The formletter developers" or program.license.synopsis != "Expat":
    sys.exit(f"the program is under {program.copyright!r}, {program.license.synopsis!r}")
widget = copyright.find_files_paragraph("usr/share/formletter/altcha/altcha.js")
if widget is program or widget.license.synopsis != "Expat":
    sys.exit("the widget's files have no paragraph of their own under the MIT licence")
text = next(p for p in copyright.all_license_paragraphs() if p.license.synopsis == "Expat")
body = license[license.index("Permission is hereby granted"):]
if text.license.text.split() != body.split():
    sys.exit("the Expat text differs from LICENSE")
EOF
for name in lighttpd apache nginx lighttpd-pow; do
    diff <(snippet_text "$name") "$scratch/root/usr/share/doc/formletter/examples/$name.conf" ||
        { echo "examples/$name.conf is not the snippet of docs/deployment.md"; exit 1; }
done
# The package's program as a web server would load it: dynamic, hardened, nothing more loaded.
"$python" tests/request/program_image_check.py "$scratch/root/usr/lib/cgi-bin/formletter" --hardened
# The postinst, run as dpkg runs it after unpacking, gives the state folder to the web server's
# user. It runs in a mount namespace of its own over a fresh /var/lib (the host's dpkg database
# bound back in, which dpkg-statoverride reads), so nothing of the host's changes; as real root
# only, since root of a user namespace has no www-data to hand a folder to.
if [ "$(awk '$1 == 0 && $2 == 0 { print "real" }' /proc/self/uid_map)" = real ]; then
    echo "-- the postinst gives the state folder to www-data"
    dpkg-deb -e "$deb" "$scratch/control"
    mkdir "$scratch/dpkg"
    state_owner=$(unshare --mount --propagation private sh -ec '
        mount --bind /var/lib/dpkg "$1/dpkg"
        mount -t tmpfs tmpfs /var/lib
        mkdir /var/lib/dpkg /var/lib/formletter
        mount --bind "$1/dpkg" /var/lib/dpkg
        "$1/control/postinst" configure
        stat -c "%U:%G %a" /var/lib/formletter' sh "$scratch")
    [ "$state_owner" = "www-data:www-data 750" ] ||
        { echo "the postinst left /var/lib/formletter as $state_owner"; exit 1; }
fi
# Run as a web server would run it without a form: the error page, status 1.
if out=$(env -i "$scratch/root/usr/lib/cgi-bin/formletter" </dev/null); then
    echo "the packaged program succeeded without a form"
    exit 1
fi
grep -q '^A CGI error happened: CONTENT_LENGTH is zero\.' <<<"$out"

mkdir -m 777 "$scratch/state"
real_root=no
[ "$(id -u)" -eq 0 ] && real_root=yes
FORMLETTER_REAL_ROOT=$real_root timeout 300 \
    scripts/in-netns "$0" --serve "$scratch/state" "$scratch/root/usr/lib/cgi-bin"
