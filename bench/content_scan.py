"""What the content scan costs: the same submission unscanned, scored by SpamAssassin's spamd
(FORMLETTER_SPAMD) and by rspamd (FORMLETTER_RSPAMD), each started here on loopback with a
minimal local configuration and no network tests (bench/local_servers.py), measured in
interleaved rounds. The difference is the scan's own cost, the scanner's time included; with
spamd that time is almost all of it, the scanner's rules run over the mail."""
import https_peer
import local_servers

# How long the scanners together may take to come up: rspamd compiles its rules at its start,
# some seconds on an idle machine, more on a busy one; the quick run waits less.
START_LIMIT_S = 90
QUICK_START_LIMIT_S = 40

SCANNERS = [
    ("scanned by spamd", local_servers.spamd, lambda port: {"FORMLETTER_SPAMD": f"127.0.0.1:{port}"}),
    ("scanned by rspamd", local_servers.rspamd,
     lambda port: {"FORMLETTER_RSPAMD": f"http://127.0.0.1:{port}"}),
]


def section(work, program, form_file, rounds, measure, environment, say, failures, quick=False):
    """Prints the section; it has no target checks."""
    servers = [make() for _, make, _ in SCANNERS]
    with local_servers.Running(servers, QUICK_START_LIMIT_S if quick else START_LIMIT_S) as running:
        rows = [("a plain submission", form_file, {})]
        missing = []
        for (name, _, settings), server in zip(SCANNERS, servers):
            if server.reason:
                missing.append((name, f"{server.name}: {server.reason}"))
            else:
                rows.append((name, form_file, settings(server.port)))
        wall, cpu = https_peer.compare(rows, rounds, program, measure, environment, failures)
    say(f"The content scan on loopback, the same 10 KB form ({rounds} interleaved rounds, after "
        f"{running.seconds:.1f} s of the scanners' start); medians")
    https_peer.table(say, rows, wall, cpu, missing)
    for (name, *_), w, c in list(zip(rows, wall, cpu))[1:]:
        say(f"  {name}: {w - wall[0]:+.3f} ms wall, {c - cpu[0]:+.3f} ms CPU beside an "
            "unscanned post (the scanner's time in the wall time, not in the CPU time)")
    return []
