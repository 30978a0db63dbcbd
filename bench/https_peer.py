"""A local HTTPS peer for the sections that measure a call the program makes (the CAPTCHA
check, the webhook): a test CA made here, a certificate for localhost, Python's ssl module on
one thread; and the interleaved rounds that compare a request with the call against one
without it, which the state's and the content scan's rows use too."""
import http.server
import os
import re
import ssl
import statistics
import subprocess
import threading


def certificates(work):
    """A CA and a certificate for localhost that it signed, made with the openssl command."""
    run = lambda *args: subprocess.run(["openssl", *args], cwd=work, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench CA",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", "peer.key", "-out", "peer.csr")
    with open(os.path.join(work, "peer.ext"), "w") as f:
        f.write("subjectAltName = DNS:localhost\nextendedKeyUsage = serverAuth\n")
    run("x509", "-req", "-in", "peer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "peer.ext", "-out", "peer.pem")
    return os.path.join(work, "ca.pem"), os.path.join(work, "peer.pem"), os.path.join(work, "peer.key")


class Peer:
    """Serves `handler` over HTTPS on 127.0.0.1:`port` while the with-block runs; `authority`
    is the CA file that the program must trust."""

    def __init__(self, folder, port, handler):
        self.authority, certificate, key = certificates(folder)
        self.server = http.server.HTTPServer(("127.0.0.1", port), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exception):
        self.server.shutdown()
        self.server.server_close()


def compare(rows, rounds, program, measure, environment, failures):
    """Runs each row (name, body file, extra settings) once a round, in turn, and gives the
    medians of wall and CPU time, in ms, one for each row."""
    figures = [[] for _ in rows]
    for _ in range(rounds):
        for i, (name, body, extra) in enumerate(rows):
            env = {**environment(os.path.getsize(body)), **extra}
            reply, measured = measure([program], body, env)
            figures[i].append(measured)
            if not re.search(rb"^Location: ", reply, re.M):
                failures.append(f"{name}: {reply[:200]!r}")
    wall = [statistics.median(f[0] for f in runs) / 1000.0 for runs in figures]
    cpu = [statistics.median(f[1] for f in runs) / 1000.0 for runs in figures]
    return wall, cpu


def table(say, rows, wall, cpu, missing=()):
    """The medians of each row, then each row of `missing` (name, reason) as not measured."""
    say(f"{'request':38} {'wall ms':>9} {'CPU ms':>9}")
    for (name, *_), w, c in zip(rows, wall, cpu):
        say(f"{name:38} {w:9.3f} {c:9.3f}")
    for name, reason in missing:
        say(f"{name:38} not measured: {reason}")
