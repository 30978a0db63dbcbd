"""What the CAPTCHA check (FORMLETTER_CAPTCHA) costs: the same submission with the check off,
and with a token that a local HTTPS siteverify peer (a test CA made here, Python's ssl module,
one thread) accepts, measured in interleaved rounds. The difference is the check's own cost:
the TLS handshake with the peer, the request and the JSON answer, the peer's own time
included; a real provider adds its round trip on top."""
import http.server
import json
import os
import re
import ssl
import statistics
import subprocess
import threading
import urllib.parse

PEER_PORT = 8443
TOKEN = "XXXX.bench-token-" + "t" * 200


class Siteverify(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = json.dumps({"success": True, "hostname": "localhost"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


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


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section and returns its target checks: (name, value, good)."""
    folder = os.path.join(work, "captcha")
    os.makedirs(folder)
    authority, certificate, key = certificates(folder)
    server = http.server.HTTPServer(("127.0.0.1", PEER_PORT), Siteverify)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        secret = os.path.join(folder, "secret")
        with open(os.open(secret, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("0x4AAAAAAA-bench-secret\n")
        on = {"FORMLETTER_CAPTCHA": "turnstile", "FORMLETTER_CAPTCHA_SECRET_FILE": secret,
              "FORMLETTER_CAPTCHA_URL": f"https://localhost:{PEER_PORT}/siteverify",
              "FORMLETTER_CAPTCHA_CA": authority, "FORMLETTER_CAPTCHA_HOSTNAMES": "localhost"}
        with_token = os.path.join(folder, "form")
        with open(form_file, "rb") as f, open(with_token, "wb") as out:
            out.write(f.read() + b"&cf-turnstile-response=" + urllib.parse.quote(TOKEN).encode())
        rows = [("a plain submission, the check off", form_file, {}),
                ("the same with a token, the check on", with_token, on)]
        figures = [[] for _ in rows]
        for _ in range(rounds):
            for i, (name, body, extra) in enumerate(rows):
                env = {**environment(os.path.getsize(body)), **extra}
                reply, measured = measure([program], body, env)
                figures[i].append(measured)
                if not re.search(rb"^Location: ", reply, re.M):
                    failures.append(f"{name}: {reply[:200]!r}")
    finally:
        server.shutdown()
        server.server_close()
    wall = [statistics.median(f[0] for f in rows_) / 1000.0 for rows_ in figures]
    cpu = [statistics.median(f[1] for f in rows_) / 1000.0 for rows_ in figures]
    say(f"The CAPTCHA check against a local HTTPS peer, the same 10 KB form ({rounds} interleaved "
        "rounds); medians")
    say(f"{'request':38} {'wall ms':>9} {'CPU ms':>9}")
    for (name, *_), w, c in zip(rows, wall, cpu):
        say(f"{name:38} {w:9.3f} {c:9.3f}")
    say(f"  the check's own cost: {wall[1] - wall[0]:+.3f} ms wall, {cpu[1] - cpu[0]:+.3f} ms CPU "
        "(TLS handshake, request and answer; the peer's time included)")
    return []
