#!/usr/bin/python3
"""The benchmark proper, run by bench/run inside a private network namespace, where it may
bind 127.0.0.1:25 (the SMTP sink) and 127.0.0.1:8080 (lighttpd).

usage: bench.py --tools DIR --program FORMLETTER [--program-release FORMLETTER]
                [--program-default FORMLETTER] [--program-static FORMLETTER]
                [--program-no-tls FORMLETTER] --out DIR [--quick]
DIR holds the sink, baseline, baseline-hardened and baseline-static-pie (each when there) and
measure, each a copy of what was built (bench/run); the other builds of formletter, when given, are measured beside
the first, which the targets judge with the release build. The baseline runs twice over:
bare, and with "same-work", which also makes the Date and Message-ID lines as formletter does;
the hardened baseline is the same C program compiled and linked with the default build's
hardening (dynamic, as that build is), the static-pie one linked as the release build is.
Writes results.txt, scaling.dat and scaling.png into --out and prints the table. Exits 1 when a contender fails its job.
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse

import captcha
import content_scan
import proof_of_work
import webhook
import spool
import state

BENCH = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(BENCH, "peers")
THANKS = "http://localhost/thanks.html"
HTTP_PORT = 8080


# ---------------------------------------------------------------- forms

def steering_fields():
    return [("SMTP", "127.0.0.1"), ("To", "recipient@example.com"),
            ("From", "visitor@example.org"), ("Subject", "Benchmark form"), ("File", THANKS),
            ("ToName", "The Recipient"), ("FromName", "A Visitor")]


def prose(size, seed):
    """Ordinary text: words of 1 to 12 letters, one space apart, now and then a comma. Large
    sizes repeat one 64 KB passage, which keeps making a 100 MB form quick."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = []
    total = 0
    while total < min(size, 65536):
        word = "".join(rng.choice(letters) for _ in range(rng.randint(1, 12)))
        if rng.random() < 0.08:
            word += ","
        words.append(word)
        total += len(word) + 1
    passage = " ".join(words) + " "
    return (passage * (size // len(passage) + 1))[:size]


def encode(fields):
    return urllib.parse.urlencode(fields, quote_via=urllib.parse.quote_plus).encode("latin-1")


def message_form(text):
    """The steering fields and one visitor field holding text (letters, spaces and commas,
    encoded here directly, since the general encoder is slow on 100 MB)."""
    value = text.replace(",", "%2C").replace(" ", "+")
    return encode(steering_fields()) + b"&Message=" + value.encode("latin-1")


def standard_form():
    """The form of the contest: a contact form of about 10 KB."""
    visitor = [("Name", "Ada Lovelace"), ("Email", "ada@example.net"),
               ("Phone", "+44 20 7946 0000"), ("Topic", "Questions about the engine")]
    visitor += [("Comments", prose(9600, 1))]
    return encode(steering_fields() + visitor)


def many_fields(count):
    visitor = [(f"field{i:05d}", f"value {i} of the form") for i in range(count)]
    return encode(steering_fields() + visitor)


def wrap_worst(size):
    """A run of spaces before one long word: each break of the run must not rescan it."""
    return message_form(" " * size + "x" * 200)


def scaling_forms(quick):
    sizes = [("1 KB", 1000), ("100 KB", 100_000)]
    if not quick:
        sizes += [("1 MB", 1_000_000), ("10 MB", 10_000_000), ("100 MB", 100_000_000)]
    forms = [(f"body {name}", size, lambda s=size: message_form(prose(s, s))) for name, size in sizes]
    count = 1000 if quick else 10_000
    forms.append((f"{count:,} fields", 0, lambda: many_fields(count)))
    worst = 100_000 if quick else 1_000_000
    label = "100 KB" if quick else "1 MB"
    forms.append((f"wrap worst {label}", 0, lambda: wrap_worst(worst)))
    forms.append((f"prose {label}", 0, lambda: message_form(prose(worst, 7))))
    return forms


# ---------------------------------------------------------------- processes

class Sink:
    def __init__(self, tools, capture=None):
        command = [os.path.join(tools, "sink"), "25"] + ([capture] if capture else [])
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE)
        if self.process.stdout.readline().strip() != b"ready":
            raise SystemExit("the SMTP sink did not start")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def cgi_environment(length, script=None):
    env = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "POST",
           "CONTENT_TYPE": "application/x-www-form-urlencoded", "CONTENT_LENGTH": str(length),
           "SERVER_NAME": "localhost", "SERVER_PORT": str(HTTP_PORT), "SERVER_PROTOCOL": "HTTP/1.1",
           "SCRIPT_NAME": "/form", "REMOTE_ADDR": "127.0.0.1", "LANG": "C", "TZ": "UTC",
           # The scaling forms reach 100 MB and 10,000 fields, past formletter's default limits:
           # raised here, so that the time of the whole work is what is measured.
           "FORMLETTER_MAX_BODY": "200000000", "FORMLETTER_MAX_FIELDS": "100000"}
    if script:
        # php-cgi runs only what a web server hands it.
        env["SCRIPT_FILENAME"] = script
        env["REDIRECT_STATUS"] = "200"
    return env


class Result:
    def __init__(self, rows, reply):
        self.wall = statistics.median(r[0] for r in rows) / 1000.0  # ms
        self.cpu = statistics.median(r[1] for r in rows) / 1000.0  # ms
        self.memory = statistics.median(r[2] for r in rows) / 1024.0  # MiB
        self.failed = any(r[3] != 0 for r in rows) or not re.search(rb"^Location: ", reply, re.M | re.I)
        self.reply = reply
        self.rows = rows


def measure(tools, work, command, body_file, rounds, script=None, env=None):
    """Runs command rounds times on body_file; the median of each figure. `env` replaces the
    CGI environment of a POST of body_file."""
    env = env or cgi_environment(os.path.getsize(body_file), script)
    reply_file = os.path.join(work, "reply.out")
    out = subprocess.run([os.path.join(tools, "measure"), str(rounds), body_file, reply_file] + command,
                         env=env, check=True, stdout=subprocess.PIPE).stdout.decode()
    rows = [tuple(int(x) for x in line.split()) for line in out.splitlines()]
    with open(reply_file, "rb") as f:
        return Result(rows, f.read())


def measure_interleaved(tools, work, contenders, rounds, block=3):
    """Measures each (command, body_file, script) in turn, a few rounds at a time, so that a
    burst of load on the machine falls on every contender alike. One Result each."""
    rows = [[] for _ in contenders]
    replies = [b""] * len(contenders)
    done = 0
    while done < rounds:
        n = min(block, rounds - done)
        for i, (command, body_file, script) in enumerate(contenders):
            r = measure(tools, work, command, body_file, n, script)
            rows[i] += r.rows
            if done == 0:
                replies[i] = r.reply
        done += n
    return [Result(row, reply) for row, reply in zip(rows, replies)]


def measure_paired(tools, work, contenders, pairs):
    """Runs each (command, body_file, script) once in turn, pairs times, the order reversed
    every other time, so that neighbouring runs meet the same load. One list of rows each,
    in the order of the runs."""
    rows = [[] for _ in contenders]
    for done in range(pairs):
        order = list(range(len(contenders)))
        if done % 2:
            order.reverse()
        for i in order:
            command, body_file, script = contenders[i]
            r = measure(tools, work, command, body_file, 1, script)
            if r.failed:
                raise SystemExit(f"{command[0]} failed in the paired runs: {r.reply[:200]!r}")
            rows[i] += r.rows
    return rows


def system_calls(work, command, body_file):
    """How many system calls one run makes, from its start to its exit (strace -c), or None
    when strace is missing."""
    if shutil.which("strace") is None:
        return None
    counts = os.path.join(work, "strace.out")
    with open(body_file, "rb") as body:
        subprocess.run(["strace", "-f", "-c", "-o", counts] + command, stdin=body,
                       stdout=subprocess.DEVNULL, env=cgi_environment(os.path.getsize(body_file)),
                       check=True, timeout=60)
    with open(counts) as f:
        total = [line for line in f if line.rstrip().endswith(" total")]
    return int(total[0].split()[3]) if total else None


def text_bytes(program):
    """The size of the program's code and read-only data (size's "text"), or None."""
    if shutil.which("size") is None:
        return None
    out = subprocess.run(["size", program], check=True, stdout=subprocess.PIPE).stdout.decode()
    return int(out.splitlines()[1].split()[0])


def median_ratio(rows, base_rows):
    """The median of the wall times' ratios, run for run."""
    return statistics.median(r[0] / b[0] for r, b in zip(rows, base_rows))


def prepare(tools, work, program, name, form):
    """Writes the form, then records formletter's dialogue for it and turns that into the
    baseline's already-prepared body: HELO, MAIL, RCPT and Location lines, then the data."""
    form_file = os.path.join(work, name + ".form")
    with open(form_file, "wb") as f:
        f.write(form)
    capture = os.path.join(work, name + ".capture")
    if os.path.exists(capture):
        os.remove(capture)
    sink = Sink(tools, capture)
    try:
        result = measure(tools, work, [program], form_file, 1)
    finally:
        sink.stop()
    if result.failed:
        raise SystemExit(f"formletter failed on the form {name}: {result.reply[:300]!r}")
    with open(capture, "rb") as f:
        dialogue = f.read()
    os.remove(capture)
    data_start = dialogue.index(b"DATA\r\n") + len(b"DATA\r\n")
    data_end = dialogue.index(b"\r\n.\r\n", data_start - 2) + len(b"\r\n.\r\n")
    lines = dialogue[:data_start].split(b"\r\n")
    location = b"Location: " + THANKS.encode() + b"\r\n"
    prepared = b"\r\n".join(lines[:3]) + b"\r\n" + location + dialogue[data_start:data_end]
    prepared_file = os.path.join(work, name + ".prepared")
    with open(prepared_file, "wb") as f:
        f.write(prepared)
    return form_file, prepared_file


# ---------------------------------------------------------------- lighttpd and wrk

def lighttpd_config(work, www):
    errorlog = os.path.join(work, "lighttpd.log")
    return f"""
server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {HTTP_PORT}
server.modules = ("mod_setenv", "mod_cgi")
server.errorlog = "{errorlog}"
server.max-request-size = 20480
server.max-connections = 1024
setenv.add-environment = ("REDIRECT_STATUS" => "200")
cgi.assign = (".cgi" => "", ".py" => "/usr/bin/python3", ".pl" => "/usr/bin/perl",
              ".php" => "/usr/bin/php-cgi")
"""


def wait_for_port(port, seconds=10):
    import socket
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def wrk(work, path, body_file, seconds):
    script = os.path.join(work, "post.lua")
    with open(script, "w") as f:
        f.write(f'wrk.method = "POST"\n'
                f'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n'
                f'local file = io.open("{body_file}", "rb")\n'
                f'wrk.body = file:read("*a")\nfile:close()\n')
    out = subprocess.run(["wrk", "-t1", "-c4", f"-d{seconds}s", "-s", script,
                          f"http://127.0.0.1:{HTTP_PORT}{path}"],
                         check=True, stdout=subprocess.PIPE, timeout=seconds + 30).stdout.decode()
    rate = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    return rate, (int(bad.group(1)) if bad else 0), (errors.group(0) if errors else "")


# ---------------------------------------------------------------- report

def ratio(value, base):
    return value / base if base > 0 else float("inf")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--program-release",
                        help="formletter from the release preset (hardened static-pie), judged "
                             "against the dynamic and the static-pie same-work baselines")
    parser.add_argument("--program-default",
                        help="formletter with its C++ run-time shared, shown beside")
    parser.add_argument("--program-static", help="formletter linked wholly static, shown beside")
    parser.add_argument("--program-no-tls",
                        help="formletter built with FORMLETTER_TLS off, shown beside: what TLS "
                             "costs a request that does not use it")
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    quick = args.quick
    tools, program, out = args.tools, os.path.abspath(args.program), os.path.abspath(args.out)
    work = os.path.join(out, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rounds = 2 if quick else 45
    peer_rounds = 1 if quick else 9
    pairs = 3 if quick else 400
    baseline = os.path.join(tools, "baseline")
    same_work = [baseline, "same-work"]
    static_baseline = os.path.join(tools, "baseline-static-pie")
    if not os.path.exists(static_baseline):
        static_baseline = None
    # The default build's like: dynamic, with the program's hardening flags and bind-now.
    hardened_baseline = os.path.join(tools, "baseline-hardened")
    if not os.path.exists(hardened_baseline):
        hardened_baseline = None
    release = os.path.abspath(args.program_release) if args.program_release else None
    lines = []
    failures = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    # The contest: every contender in turn on the same 10 KB form.
    form_file, prepared_file = prepare(tools, work, program, "standard", standard_form())
    peers = [
        ("Python smtplib CGI", ["/usr/bin/python3", os.path.join(PEERS, "smtplib_form.py")], None, ".py"),
        ("Perl Net::SMTP CGI", ["/usr/bin/perl", os.path.join(PEERS, "netsmtp_form.pl")], None, ".pl"),
        ("PHP PHPMailer (php-cgi)", ["/usr/bin/php-cgi"], os.path.join(PEERS, "phpmailer_form.php"), ".php"),
    ]
    sink = Sink(tools)
    try:
        contenders = [("baseline (bench/baseline.c)", [baseline], prepared_file, None),
                      ("baseline, same work", same_work, prepared_file, None),
                      ("formletter", [program], form_file, None)]
        if hardened_baseline:
            contenders.append(("baseline, hardened, same work", [hardened_baseline, "same-work"],
                               prepared_file, None))
        if static_baseline:
            contenders += [("baseline, static-pie", [static_baseline], prepared_file, None),
                           ("baseline, static-pie, same work", [static_baseline, "same-work"],
                            prepared_file, None)]
        if release:
            contenders.append(("formletter, release (static-pie)", [release], form_file, None))
        if args.program_default:
            contenders.append(("formletter, shared C++ run-time", [os.path.abspath(args.program_default)],
                               form_file, None))
        if args.program_static:
            contenders.append(("formletter, wholly static", [os.path.abspath(args.program_static)],
                               form_file, None))
        if args.program_no_tls:
            contenders.append(("formletter, built without TLS", [os.path.abspath(args.program_no_tls)],
                               form_file, None))
        measured = measure_interleaved(tools, work, [c[1:] for c in contenders], rounds)
        results = [(c[0], r) for c, r in zip(contenders, measured)]
        first_peer = len(results)
        measured = measure_interleaved(tools, work, [(command, form_file, script)
                                                     for _, command, script, _ in peers], peer_rounds)
        results += [(p[0], r) for p, r in zip(peers, measured)]

        size = os.path.getsize(form_file)
        say(f"One submission of a {size / 1000:.1f} KB form, against a local SMTP sink "
            f"({rounds} rounds, peers {peer_rounds}); medians, and ratio to the baseline "
            f"(x) and to the same-work baseline (x same)")
        say(f"{'contender':34} {'wall ms':>9} {'x':>7} {'x same':>7} {'CPU ms':>9} {'x':>7} "
            f"{'peak MiB':>9} {'x':>6}")
        base, same = results[0][1], results[1][1]
        for name, r in results:
            mark = "  FAILED" if r.failed else ""
            say(f"{name:34} {r.wall:9.2f} {ratio(r.wall, base.wall):7.2f} "
                f"{ratio(r.wall, same.wall):7.2f} {r.cpu:9.2f} "
                f"{ratio(r.cpu, base.cpu):7.2f} {r.memory:9.2f} {ratio(r.memory, base.memory):6.2f}{mark}")
            if r.failed:
                failures.append(f"{name}: {r.reply[:200]!r}")
        say()

        def measure_once(command, body_file, env):
            r = measure(tools, work, command, body_file, 1, env=env)
            return r.reply, r.rows[0]

        pow_checks = proof_of_work.section(work, program, form_file, rounds, measure_once,
                                           cgi_environment, say, failures)
        say()
        captcha.section(work, program, form_file, rounds, measure_once, cgi_environment, say,
                        failures)
        say()
        webhook.section(work, program, form_file, rounds, measure_once, cgi_environment, say,
                        failures)
        spool.section(work, program, form_file, rounds, measure_once, cgi_environment, say,
                      failures)
        say()
        state.section(work, program, form_file, rounds, measure_once, cgi_environment, say,
                      failures)
        say()
        content_scan.section(work, program, form_file, rounds, measure_once, cgi_environment, say,
                             failures, quick)
        say()

        # Paired runs: the two baselines and formletter one run each in turn, so that each of
        # formletter's runs has a baseline run beside it under the same load.
        # The release build and the static-pie baseline run in the same turns, so that like is
        # set beside like (dynamic and dynamic, static-pie and static-pie) under the same load.
        in_turn = [("baseline", ([baseline], prepared_file, None)),
                   ("baseline, same work", (same_work, prepared_file, None)),
                   ("formletter", ([program], form_file, None))]
        if hardened_baseline:
            in_turn.append(("baseline, hardened, same work",
                            ([hardened_baseline, "same-work"], prepared_file, None)))
        if static_baseline:
            in_turn.append(("baseline, static-pie, same work",
                            ([static_baseline, "same-work"], prepared_file, None)))
        if release:
            in_turn.append(("formletter, release", ([release], form_file, None)))
        paired = dict(zip((name for name, _ in in_turn),
                          measure_paired(tools, work, [c for _, c in in_turn], pairs)))
        bare_rows, same_rows, my_rows = (paired["baseline"], paired["baseline, same work"],
                                         paired["formletter"])
        paired_bare = median_ratio(my_rows, bare_rows)
        paired_same = median_ratio(my_rows, same_rows)
        say(f"Paired runs ({pairs} of each, in turn): medians, and the median of the ratios "
            f"run for run")
        for name, rows in paired.items():
            say(f"{name:42} {statistics.median(r[0] for r in rows) / 1000.0:9.3f} ms")
        paired_ratios = [("formletter / baseline", paired_bare),
                         ("formletter / baseline, same work", paired_same)]
        if hardened_baseline:
            paired_ratios.append(("formletter / hardened baseline, same work",
                                  median_ratio(my_rows, paired["baseline, hardened, same work"])))
        if release:
            paired_ratios.append(("release / baseline, same work",
                                  median_ratio(paired["formletter, release"], same_rows)))
            if static_baseline:
                paired_ratios.append(("release / static-pie baseline, same work",
                                      median_ratio(paired["formletter, release"],
                                                   paired["baseline, static-pie, same work"])))
        for name, value in paired_ratios:
            say(f"{name:42} {value:9.3f}")
        paired_ratios = dict(paired_ratios)
        say()

        say("One run's system calls (strace -c) and the program's size")
        for name, command, body in (("baseline", [baseline], prepared_file),
                                    ("baseline, same work", same_work, prepared_file),
                                    ("formletter", [program], form_file)) + (
                                        (("baseline, hardened, same work",
                                          [hardened_baseline, "same-work"], prepared_file),)
                                        if hardened_baseline else ()) + (
                                        (("formletter, release", [release], form_file),)
                                        if release else ()):
            calls = system_calls(work, command, body)
            say(f"{name:34} {calls if calls is not None else '?':>6} system calls")
        text = text_bytes(program)
        say(f"{'formletter':34} {os.path.getsize(program):>9,} bytes, text "
            + (f"{text:,}" if text is not None else "?"))
        if release:
            text = text_bytes(release)
            say(f"{'formletter, release':34} {os.path.getsize(release):>9,} bytes, text "
                + (f"{text:,}" if text is not None else "?"))
        say()

        # Scaling: formletter and the baseline on growing forms.
        say("Scaling: formletter against the baseline sending the same dialogue, bare and "
            "with the same work (medians)")
        say(f"{'form':22} {'bytes':>11} {'formletter ms':>14} {'baseline ms':>12} {'x':>6} "
            f"{'same ms':>8} {'x same':>7} {'CPU ms':>9} {'peak MiB':>9}")
        scaling = []
        for label, _, make in scaling_forms(quick):
            sink.stop()
            name = re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")
            f_file, p_file = prepare(tools, work, program, name, make())
            sink = Sink(tools)
            n = rounds if os.path.getsize(f_file) < 5_000_000 else (5 if os.path.getsize(f_file) < 50_000_000 else 3)
            mine, theirs, alike = measure_interleaved(tools, work, [([program], f_file, None),
                                                                    ([baseline], p_file, None),
                                                                    (same_work, p_file, None)], n)
            for r, who in ((mine, "formletter"), (theirs, "baseline"), (alike, "same-work baseline")):
                if r.failed:
                    failures.append(f"{who} on {label}: {r.reply[:200]!r}")
            size = os.path.getsize(f_file)
            scaling.append((label, size, mine, theirs, alike))
            say(f"{label:22} {size:11d} {mine.wall:14.2f} {theirs.wall:12.2f} "
                f"{ratio(mine.wall, theirs.wall):6.2f} {alike.wall:8.2f} "
                f"{ratio(mine.wall, alike.wall):7.2f} {mine.cpu:9.2f} {mine.memory:9.2f}")
            for path in (f_file, p_file):
                if os.path.getsize(path) > 5_000_000:
                    os.remove(path)
        say()

        # Through a web server.
        www = os.path.join(work, "www")
        os.makedirs(www)
        shutil.copy(program, os.path.join(www, "formletter.cgi"))
        shutil.copy(baseline, os.path.join(www, "baseline.cgi"))
        # A web server passes a CGI program no arguments: the baseline takes "same-work" from
        # its name.
        shutil.copy(baseline, os.path.join(www, "baseline-same-work.cgi"))
        targets = [("baseline", "/baseline.cgi", prepared_file),
                   ("formletter", "/formletter.cgi", form_file),
                   ("baseline, same work", "/baseline-same-work.cgi", prepared_file)]
        if release:
            shutil.copy(release, os.path.join(www, "release.cgi"))
            targets.append(("formletter, release", "/release.cgi", form_file))
        if args.program_static:
            shutil.copy(args.program_static, os.path.join(www, "static.cgi"))
            targets.append(("formletter, wholly static", "/static.cgi", form_file))
        fastest = min(results[first_peer:], key=lambda item: item[1].wall)
        peer = next(p for p in peers if p[0] == fastest[0])
        peer_path = "/peer" + peer[3]
        shutil.copy(peer[2] or peer[1][-1], os.path.join(www, "peer" + peer[3]))
        config = os.path.join(work, "lighttpd.conf")
        with open(config, "w") as f:
            f.write(lighttpd_config(work, www))
        server = subprocess.Popen(["lighttpd", "-D", "-f", config])
        try:
            if not wait_for_port(HTTP_PORT):
                raise SystemExit("lighttpd did not start")
            seconds = 1 if quick else 8
            say(f"Through lighttpd (mod_cgi), wrk -t1 -c4 for {seconds} s on the same form")
            say(f"{'program':34} {'requests/s':>11} {'x':>6}")
            rates = []
            rate_of = {}
            for label, path, body in targets + [(fastest[0], peer_path, form_file)]:
                rate, bad, errors = wrk(work, path, body, seconds)
                rates.append(rate)
                rate_of[label] = rate
                if bad or rate == 0:
                    failures.append(f"{label} through lighttpd: {bad} bad responses {errors}")
                say(f"{label:34} {rate:11.1f} {ratio(rate, rates[0]):6.2f}"
                    + (f"  ({bad} bad responses)" if bad else ""))
        finally:
            server.terminate()
            server.wait(timeout=10)
    finally:
        sink.stop()
    say()

    # The targets, measured here and never asserted in the tests.
    me = results[2][1]
    say("Targets (formletter as built by default, and the release build where it is named)")
    checks = [
        ("wall time at most 1.2x the baseline", ratio(me.wall, base.wall), lambda v: v <= 1.2),
        ("wall time at most 1.1x the same-work baseline", ratio(me.wall, same.wall),
         lambda v: v <= 1.1),
        (f"  the same, median of {pairs} paired runs' ratios", paired_same, lambda v: v <= 1.1),
        ("peak memory at most 3 MiB (10 KB form)", me.memory, lambda v: v <= 3.0),
        ("lighttpd requests/s at least 0.9x the baseline's",
         ratio(rate_of["formletter"], rates[0]), lambda v: v >= 0.9),
    ]
    checks += pow_checks
    static = [r for name, r in results if name == "formletter, wholly static"]
    if static:
        checks.append(("  wholly static: wall time at most 1.2x the baseline",
                       ratio(static[0].wall, base.wall), lambda v: v <= 1.2))
        checks.append(("  wholly static: peak memory at most 3 MiB", static[0].memory,
                       lambda v: v <= 3.0))
        checks.append(("  wholly static: lighttpd requests/s at least 0.9x the baseline's",
                       ratio(rate_of["formletter, wholly static"], rates[0]), lambda v: v >= 0.9))
    # Like for like: each build against the same-work baseline compiled and linked as it is:
    # the default build (dynamic, hardened) against the hardened dynamic baseline. The plain
    # baseline's ratio is shown beside it, since the release build's targets use that one.
    if hardened_baseline:
        checks.append(("like for like, dynamic: paired ratio to the hardened same-work "
                       "baseline at most 1.03",
                       paired_ratios["formletter / hardened baseline, same work"],
                       lambda v: v <= 1.03))
    checks.append(("  the same against the plain (unhardened) same-work baseline",
                   paired_same, lambda v: v <= 1.03))
    if release and static_baseline:
        checks.append(("like for like, static-pie: release's paired ratio to the static-pie "
                       "same-work baseline at most 1.03",
                       paired_ratios["release / static-pie baseline, same work"],
                       lambda v: v <= 1.03))
    if release:
        checks.append(("release: paired ratio to the dynamic same-work baseline at most 0.95",
                       paired_ratios["release / baseline, same work"], lambda v: v <= 0.95))
        checks.append(("release: lighttpd requests/s at least 1.0x the dynamic same-work "
                       "baseline's", ratio(rate_of["formletter, release"],
                                           rate_of["baseline, same work"]), lambda v: v >= 1.0))
    for name, r in results[first_peer:]:
        checks.append((f"at least 20x faster than {name}", ratio(r.wall, me.wall), lambda v: v >= 20))
    by_label = {label: (size, mine, theirs) for label, size, mine, theirs, _ in scaling}
    if not quick:
        _, m10, b10 = by_label["body 10 MB"]
        checks.append(("10 MB body at most 1.5x the baseline", ratio(m10.wall, b10.wall), lambda v: v <= 1.5))
        for small, large in (("body 1 MB", "body 10 MB"), ("body 10 MB", "body 100 MB")):
            checks.append((f"{large[5:]} costs at most 11x {small[5:]}",
                           ratio(by_label[large][1].wall, by_label[small][1].wall), lambda v: v <= 11))
    worst = [s for s in scaling if s[0].startswith("wrap worst")][0]
    ordinary = [s for s in scaling if s[0].startswith("prose")][0]
    checks.append(("wrap worst case no dearer than prose of its size (5% noise)",
                   ratio(worst[2].wall, ordinary[2].wall), lambda v: v <= 1.05))
    # The worst case puts twice the bytes on the wire (every space becomes CR LF), which costs
    # the baseline too; formletter's own share is its time above the baseline's.
    checks.append(("  the same, formletter's time above the baseline's",
                   ratio(worst[2].wall - worst[3].wall, ordinary[2].wall - ordinary[3].wall),
                   lambda v: v <= 1.05))
    # A quick run is too short for its figures to mean anything: they are shown, not judged.
    for name, value, good in checks:
        verdict = "(quick run, not judged)" if quick else "met    " if good(value) else "NOT MET"
        say(f"  {verdict}  {name}: {value:.2f}")

    with open(os.path.join(out, "results.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    plot(out, scaling)
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\nFailures:\n  " + "\n  ".join(failures))
        return 1
    return 0


def plot(out, scaling):
    data = os.path.join(out, "scaling.dat")
    with open(data, "w") as f:
        f.write("# bytes formletter_ms baseline_ms same_work_baseline_ms (forms of one growing field)\n")
        for label, size, mine, theirs, alike in scaling:
            if label.startswith("body"):
                f.write(f"{size} {mine.wall:.3f} {theirs.wall:.3f} {alike.wall:.3f}\n")
    if shutil.which("gnuplot") is None:
        print("gnuplot is missing; scaling.dat written without its plot")
        return
    script = f"""
set terminal pngcairo size 900,600 noenhanced
set output "{os.path.join(out, 'scaling.png')}"
set title "One submission: median wall time by form size"
set logscale xy
set xlabel "form body (bytes)"
set ylabel "wall time (ms)"
set key top left
set grid
plot "{data}" using 1:2 with linespoints title "formletter", \\
     "{data}" using 1:3 with linespoints title "baseline (prepared dialogue)", \\
     "{data}" using 1:4 with linespoints title "baseline, same work"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


if __name__ == "__main__":
    sys.exit(main())
