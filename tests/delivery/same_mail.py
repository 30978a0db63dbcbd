#!/usr/bin/python3
"""Reads each mail of EXPECTED_FOLDER (as the program would have sent it) and the one of the
Maildir files in DELIVERED_FOLDER that has its Message-ID, both with Python's email package,
and prints one line for each difference: a header field of the sent mail whose values the
delivered one does not carry alike (Date and Message-ID included), or a body that differs.
Prints "same N" when all N are alike and each Message-ID was delivered exactly once."""
import email
import email.policy
import pathlib
import sys


def read(path):
    data = path.read_bytes().replace(b"\r\n", b"\n")
    return email.message_from_bytes(data, policy=email.policy.compat32)


expected_folder, delivered_folder = map(pathlib.Path, sys.argv[1:3])
delivered = {}
for path in sorted(delivered_folder.iterdir()):
    message = read(path)
    delivered.setdefault(message["Message-ID"], []).append(message)
faults = []
expected = sorted(expected_folder.iterdir())
for path in expected:
    sent = read(path)
    found = delivered.get(sent["Message-ID"], [])
    if len(found) != 1:
        faults.append(f"{sent['Message-ID']} delivered {len(found)} times")
        continue
    got = found[0]
    for name in dict.fromkeys(sent.keys()):
        if sent.get_all(name) != got.get_all(name):
            faults.append(f"{sent['Message-ID']} {name}: {sent.get_all(name)} != {got.get_all(name)}")
    if sent.get_payload() != got.get_payload():
        faults.append(f"{sent['Message-ID']} body differs")
if len(delivered) != len(expected):
    faults.append(f"{len(delivered)} Message-IDs delivered, {len(expected)} sent")
print("\n".join(faults) if faults else f"same {len(expected)}")
