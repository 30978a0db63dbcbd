#!/usr/bin/python3
"""Logs in to the IMAP server on 127.0.0.1:PORT as USER with PASSWORD (plaintext, as on
loopback), examines INBOX and prints the Message-ID of each of its mails, read by Python's
email package, one a line, sorted. Tries to connect for at most ten seconds, while the server
starts; exits non-zero with the reason on any failure."""
import email
import email.policy
import imaplib
import sys
import time

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for attempt in range(100):
    try:
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=10)
        break
    except OSError:
        if attempt == 99:
            raise
        time.sleep(0.1)
imap.login(user, password)
status, _ = imap.select("INBOX", readonly=True)
if status != "OK":
    sys.exit(f"INBOX: {status}")
status, numbers = imap.search(None, "ALL")
ids = []
for number in numbers[0].split():
    status, parts = imap.fetch(number, "(BODY.PEEK[])")
    message = email.message_from_bytes(parts[0][1], policy=email.policy.compat32)
    ids.append(message["Message-ID"])
imap.logout()
print("\n".join(sorted(ids)))
