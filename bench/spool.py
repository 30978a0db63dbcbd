"""What the spool (FORMLETTER_SPOOL) costs: the same submission mailed to the sink, mailed with
a spool set (the mail is then finished before the session), and queued while its relay is
down (a closed port on loopback: the connection is refused at once), measured in interleaved
rounds. The queued row is the spool's whole cost on the visitor's side: the refused connect,
the record written in tmp/, flushed with its folder, and renamed into new/."""
import os
import re
import shutil
import statistics

# Nothing listens there: the relay is down, and each post is queued.
DOWN_RELAY = "127.0.0.1:9"


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section; it reports and checks no target."""
    spool = os.path.join(work, "spool")
    os.makedirs(spool)
    spooled = {"FORMLETTER_SPOOL": spool}
    down = {**spooled, "FORMLETTER_RELAY": DOWN_RELAY, "FORMLETTER_RELAY_TLS": "none"}
    rows = [("mailed, no spool", {}),
            ("mailed, a spool set", spooled),
            ("queued, the relay down", down)]
    figures = [[] for _ in rows]
    for _ in range(rounds):
        for i, (name, extra) in enumerate(rows):
            env = {**environment(os.path.getsize(form_file)), **extra}
            reply, measured = measure([program], form_file, env)
            figures[i].append(measured)
            if not re.search(rb"^Location: ", reply, re.M):
                failures.append(f"{name}: {reply[:200]!r}")
        # Each round starts from an empty spool, so that its bound is never met.
        queued = os.listdir(os.path.join(spool, "new"))
        if len(queued) != 1:
            failures.append(f"the spool holds {len(queued)} mails after a round, not 1")
        for name in queued:
            os.remove(os.path.join(spool, "new", name))
    shutil.rmtree(spool)
    wall = [statistics.median(f[0] for f in rows_) / 1000.0 for rows_ in figures]
    cpu = [statistics.median(f[1] for f in rows_) / 1000.0 for rows_ in figures]
    say(f"The spool, the same 10 KB form ({rounds} interleaved rounds); medians")
    say(f"{'request':38} {'wall ms':>9} {'CPU ms':>9}")
    for (name, *_), w, c in zip(rows, wall, cpu):
        say(f"{name:38} {w:9.3f} {c:9.3f}")
    say(f"  a queued submission beside a mailed one: {wall[2] - wall[0]:+.3f} ms wall, "
        f"{cpu[2] - cpu[0]:+.3f} ms CPU (the record written durably instead of the dialogue)")
    return []
