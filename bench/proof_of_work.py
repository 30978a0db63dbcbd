"""What the proof-of-work check (FORMLETTER_POW_KEY_FILE) costs: the same submission with the
check off and with a fresh solution, and the challenge request with the check on and off,
measured in interleaved rounds, and, where valgrind is, counted in instructions. Issuing and
checking are each judged by what they add, as a share of a plain submission."""
import base64
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import urllib.parse

CHALLENGE = {"REQUEST_METHOD": "GET", "QUERY_STRING": "challenge", "CONTENT_LENGTH": None}


def solved(challenge):
    """The widget's payload: every number from 0 up is tried in turn."""
    salt = challenge["salt"].encode()
    for number in range(challenge["maxnumber"] + 1):
        if hashlib.sha256(salt + str(number).encode()).hexdigest() == challenge["challenge"]:
            payload = {name: challenge[name] for name in ("algorithm", "challenge", "salt", "signature")}
            payload.update(number=number, took=0)
            return base64.b64encode(json.dumps(payload).encode()).decode()
    raise SystemExit("the bench could not solve formletter's challenge")


class Check:
    def __init__(self, work, program, environment):
        self.program, self.environment = program, environment
        self.key = os.path.join(work, "pow.key")
        self.spent = os.path.join(work, "spent")
        os.makedirs(self.spent)
        with open(os.open(self.key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(base64.b64encode(os.urandom(32)).decode() + "\n")
        self.on = {"FORMLETTER_POW_KEY_FILE": self.key, "FORMLETTER_POW_SPENT": self.spent}

    def env(self, length, extra):
        env = self.environment(length)
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def fresh_form(self, form_file, path):
        """The form of form_file with a solution of a challenge issued just now."""
        reply = subprocess.run([self.program], env=self.env(0, {**self.on, **CHALLENGE}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True).stdout
        challenge = json.loads(reply.split(b"\r\n\r\n", 1)[1])
        with open(form_file, "rb") as f:
            form = f.read()
        with open(path, "wb") as f:
            f.write(form + b"&altcha=" + urllib.parse.quote(solved(challenge), safe="").encode())


def instructions(command, body_file, env):
    """The instructions the whole process runs, as callgrind counts them; None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    with open(body_file, "rb") as body:
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                             + command, stdin=body, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, check=False)
    for line in run.stderr.decode().splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    return None


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section and returns its target checks: (name, value, good)."""
    check = Check(work, program, environment)
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    solved_form = os.path.join(work, "solved-form")
    rows = [("a plain submission, the check off", form_file, {}, rb"^Location: "),
            ("the same with a fresh solution", solved_form, check.on, rb"^Location: "),
            ("GET ?challenge, the check on", empty, {**check.on, **CHALLENGE}, rb'"signature":"'),
            ("GET ?challenge, the check off", empty, CHALLENGE, rb"CONTENT_LENGTH is zero")]
    figures = [[] for _ in rows]
    for _ in range(rounds):
        check.fresh_form(form_file, solved_form)
        for i, (name, body, extra, expected) in enumerate(rows):
            env = check.env(os.path.getsize(body), extra)
            reply, measured = measure([program], body, env)
            figures[i].append(measured)
            if not re.search(expected, reply, re.M):
                failures.append(f"{name}: {reply[:200]!r}")
    wall = [statistics.median(f[0] for f in rows_) / 1000.0 for rows_ in figures]
    cpu = [statistics.median(f[1] for f in rows_) / 1000.0 for rows_ in figures]
    counted = []
    for name, body, extra, _ in rows:
        if body is solved_form:
            check.fresh_form(form_file, solved_form)
        counted.append(instructions([program], body, check.env(os.path.getsize(body), extra)))
    say(f"The proof-of-work check, the same 10 KB form ({rounds} interleaved rounds); medians")
    say(f"{'request':38} {'wall ms':>9} {'CPU ms':>9} {'instructions':>13}")
    for (name, *_), w, c, n in zip(rows, wall, cpu, counted):
        say(f"{name:38} {w:9.3f} {c:9.3f} {n if n is not None else '-':>13}")
    plain = counted[0]
    shares = {"checking": (wall[1] - wall[0], cpu[1] - cpu[0],
                           None if plain is None else counted[1] - counted[0]),
              "issuing": (wall[2] - wall[3], cpu[2] - cpu[3],
                          None if plain is None else counted[2] - counted[3])}
    checks = []
    for what, (w, c, n) in shares.items():
        line = (f"{what} adds {w:+.3f} ms wall ({100 * w / wall[0]:+.1f}%), {c:+.3f} ms CPU "
                f"({100 * c / cpu[0]:+.1f}%)")
        if n is not None:
            line += f", {n:+d} instructions ({100 * n / plain:+.1f}%)"
        say(f"  {line}, of a plain submission")
        # CPU time, as the process pays it, kernel included; the instructions leave out the
        # system calls and the start of the process, which are most of a submission's cost.
        checks.append((f"{what} a challenge adds under 5% to a plain submission's CPU time",
                       c / cpu[0], lambda v: v < 0.05))
    return checks
