"""What the CAPTCHA check (FORMLETTER_CAPTCHA) costs: the same submission with the check off,
and with a token that a local HTTPS siteverify peer (a test CA made here, Python's ssl module,
one thread) accepts, measured in interleaved rounds. The difference is the check's own cost:
the TLS handshake with the peer, the request and the JSON answer, the peer's own time
included; a real provider adds its round trip on top."""
import http.server
import json
import os
import urllib.parse

import https_peer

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


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section and returns its target checks: (name, value, good)."""
    folder = os.path.join(work, "captcha")
    os.makedirs(folder)
    with https_peer.Peer(folder, PEER_PORT, Siteverify) as peer:
        secret = os.path.join(folder, "secret")
        with open(os.open(secret, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("0x4AAAAAAA-bench-secret\n")
        on = {"FORMLETTER_CAPTCHA": "turnstile", "FORMLETTER_CAPTCHA_SECRET_FILE": secret,
              "FORMLETTER_CAPTCHA_URL": f"https://localhost:{PEER_PORT}/siteverify",
              "FORMLETTER_CAPTCHA_CA": peer.authority, "FORMLETTER_CAPTCHA_HOSTNAMES": "localhost"}
        with_token = os.path.join(folder, "form")
        with open(form_file, "rb") as f, open(with_token, "wb") as out:
            out.write(f.read() + b"&cf-turnstile-response=" + urllib.parse.quote(TOKEN).encode())
        rows = [("a plain submission, the check off", form_file, {}),
                ("the same with a token, the check on", with_token, on)]
        wall, cpu = https_peer.compare(rows, rounds, program, measure, environment, failures)
    say(f"The CAPTCHA check against a local HTTPS peer, the same 10 KB form ({rounds} interleaved "
        "rounds); medians")
    https_peer.table(say, rows, wall, cpu)
    say(f"  the check's own cost: {wall[1] - wall[0]:+.3f} ms wall, {cpu[1] - cpu[0]:+.3f} ms CPU "
        "(TLS handshake, request and answer; the peer's time included)")
    return []
