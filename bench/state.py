"""What the rate limit costs with its state kept (FORMLETTER_STATE): the same submission
without a limit, with a limit whose records are files of a state folder, and with one whose
records are in a Redis on loopback (redis-server started here, bench/local_servers.py),
measured in interleaved rounds. The limit is set so high that it never refuses: what is
measured is a post's cost with the state, the record read and written under its lock (a
folder) or the limit's script run over one connection (Redis)."""
import os
import shutil

import https_peer
import local_servers

REDIS_PORT = 6379
# The highest count a limit takes, never reached in a run (one visitor, the rounds of one run),
# so that every post is counted and mailed.
LIMIT = "10000/1h"
# Redis comes up in a fraction of a second.
START_LIMIT_S = 20


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section; it has no target checks."""
    folder = os.path.join(work, "state")
    os.makedirs(folder)
    redis = local_servers.redis(REDIS_PORT)
    with local_servers.Running([redis], START_LIMIT_S):
        rows = [("a plain submission", form_file, {}),
                ("the rate limit, state in a folder", form_file,
                 {"FORMLETTER_STATE": folder, "FORMLETTER_RATE_LIMIT": LIMIT})]
        missing = []
        redis_row = ("the rate limit, state in Redis", form_file,
                     {"FORMLETTER_STATE": f"redis://127.0.0.1:{REDIS_PORT}",
                      "FORMLETTER_RATE_LIMIT": LIMIT})
        if redis.reason:
            missing.append((redis_row[0], f"redis-server: {redis.reason}"))
        else:
            rows.append(redis_row)
        wall, cpu = https_peer.compare(rows, rounds, program, measure, environment, failures)
    shutil.rmtree(folder, ignore_errors=True)
    say(f"The rate limit with its state, the same 10 KB form ({rounds} interleaved rounds); "
        "medians")
    https_peer.table(say, rows, wall, cpu, missing)
    for (name, *_), w, c in list(zip(rows, wall, cpu))[1:]:
        say(f"  {name[len('the rate limit, '):]}: {w - wall[0]:+.3f} ms wall, "
            f"{c - cpu[0]:+.3f} ms CPU beside a post without a limit")
    return []
