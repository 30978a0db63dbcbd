"""What the webhook (FORMLETTER_WEBHOOK_URL) costs: the same submission without it, and with a
signed JSON call to a local HTTPS receiver (bench/https_peer.py) that answers 204, measured in
interleaved rounds. The difference is the call's own cost: the payload, the signature, the TLS
handshake and the answer, the receiver's own time included; a real receiver adds its round
trip on top."""
import http.server
import os

import https_peer

PEER_PORT = 8444


class Receiver(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


def section(work, program, form_file, rounds, measure, environment, say, failures):
    """Prints the section; it has no target checks."""
    folder = os.path.join(work, "webhook")
    os.makedirs(folder)
    with https_peer.Peer(folder, PEER_PORT, Receiver) as peer:
        secret = os.path.join(folder, "secret")
        with open(os.open(secret, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\n")
        on = {"FORMLETTER_WEBHOOK_URL": f"https://localhost:{PEER_PORT}/hook",
              "FORMLETTER_WEBHOOK_SECRET_FILE": secret, "FORMLETTER_WEBHOOK_CA": peer.authority}
        rows = [("a plain submission", form_file, {}),
                ("the same with a signed webhook", form_file, on)]
        wall, cpu = https_peer.compare(rows, rounds, program, measure, environment, failures)
    say(f"The webhook to a local HTTPS receiver, the same 10 KB form ({rounds} interleaved "
        "rounds); medians")
    https_peer.table(say, rows, wall, cpu)
    say(f"  the call's own cost: {wall[1] - wall[0]:+.3f} ms wall, {cpu[1] - cpu[0]:+.3f} ms CPU "
        "(payload, signature, TLS handshake and answer; the receiver's time included)")
    return []
