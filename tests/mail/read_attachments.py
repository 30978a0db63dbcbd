#!/usr/bin/python3
"""Reads one mail with files attached (standard input) as receivers do, and says what they
would find wrong.

usage: read_attachments.py EXPECTED.json [--spamassassin]

EXPECTED.json: {"plain": HEX, "files": [{"name": HEX, "type": TYPE, "bytes": HEX}, ...]}, where
"plain" is the same form mailed without files, as delivered. Python's email package, with policy.default and with compat32, must find a
multipart/mixed mail whose first part carries that text byte for byte and declares the same
charset, then each file in order: its Content-Type, its file name decoded (RFC 2231 filename*
and the RFC 2047 name= alike) and its bytes once base64 is undone. No header line runs past 78
characters but one that holds a type longer than that, every base64 line but a part's last has
76 characters, and the boundary occurs nowhere but on its own lines. A name that holds "=?"
never stands as it is in a part's header lines, where readers would decode it as encoded-words;
get_filename() gives it back as it is. --spamassassin scores the
mail with SpamAssassin's local rules as read_as_receiver.py does. Prints one line per problem
and exits 1 when there is any.
"""
import email
import email.policy
import email.utils
import json
import re
import sys
from email.header import decode_header, make_header

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import read_as_receiver  # noqa: E402  (its SpamAssassin check and list of problems)

problems = read_as_receiver.problems
expect = read_as_receiver.expect


def lines_of(section):
    return section.replace(b"\r\n", b"\n").split(b"\n")


def check_lines(raw, boundary, longest_type):
    """The header sections' line lengths, the base64 lines, and the boundary's places."""
    body = raw.replace(b"\r\n", b"\n").split(b"\n\n", 1)
    # From Date on: a server that delivers the mail puts its own lines on top.
    head = body[0][body[0].find(b"Date: "):] if body[0].find(b"Date: ") >= 0 else body[0]
    for line in lines_of(head):
        expect(len(line) <= 78, f"a top header line of {len(line)} characters: {line!r}")
    delimiter = b"--" + boundary.encode()
    parts = body[1].split(b"\n" + delimiter)
    for number, part in enumerate(parts[1:-1], 1):
        head, _, content = part.partition(b"\n\n")
        for line in lines_of(head)[1:]:
            long_type = line.startswith(b"Content-Type: ") and len(line) <= 15 + longest_type
            expect(len(line) <= 78 or long_type, f"a line of {len(line)} in part {number}: {line!r}")
        if b"base64" in head:
            encoded = lines_of(content.rstrip(b"\n"))
            expect(all(len(line) == 76 for line in encoded[:-1]) and len(encoded[-1]) <= 76,
                   f"base64 lines of {sorted(set(len(line) for line in encoded))} in part {number}")
    expect(parts[-1].startswith(b"--"), "no closing delimiter")
    occurrences = raw.count(delimiter)
    expect(occurrences == len(parts), f"the boundary occurs {occurrences} times for {len(parts)} parts")


def check_look_alikes(raw, boundary, files):
    """A name that looks like an encoded-word goes encoded, never as it is."""
    parts = raw.replace(b"\r\n", b"\n").split(b"\n--" + boundary.encode())[2:]
    for number, (part, file) in enumerate(zip(parts, files), 1):
        name = file["name"].encode("utf-8")
        if b"=?" in name:
            head = part.partition(b"\n\n")[0]
            expect(name not in head, f"part {number} carries the name {name!r} as it is")


def check_modern(message, plain, files):
    text = plain.get_payload(decode=True)
    expect(message.get_content_type() == "multipart/mixed", f"type {message.get_content_type()}")
    expect(not message.defects, f"defects {message.defects}")
    parts = list(message.iter_parts())
    expect(len(parts) == 1 + len(files), f"{len(parts)} parts for {len(files)} files")
    if not parts:
        return
    first = parts[0]
    expect(first.get_content_type() == "text/plain", f"first part {first.get_content_type()}")
    expect(first.get_payload(decode=True) == text,
           f"the text part {first.get_payload(decode=True)!r} is not today's {text!r}")
    expect(first.get_content_disposition() is None, "the text part is not inline")
    expect(first.get_content_charset() == plain.get_content_charset(),
           f"the text part's charset {first.get_content_charset()}, not today's "
           f"{plain.get_content_charset()}")
    for number, (part, file) in enumerate(zip(parts[1:], files), 1):
        expect(not part.defects, f"defects in part {number}: {part.defects}")
        expect(part.get_content_type() == file["type"].split(";")[0],
               f"part {number} type {part.get_content_type()}")
        expect(part.get_content_disposition() == "attachment", f"part {number} not an attachment")
        expect(part.get_filename() == file["name"],
               f"part {number} filename {part.get_filename()!r}, not {file['name']!r}")
        expect(part.get_payload(decode=True) == file["bytes"], f"part {number} bytes differ")


def check_legacy(message, text, files):
    parts = message.get_payload()
    expect(isinstance(parts, list) and len(parts) == 1 + len(files), "compat32 parts")
    if not isinstance(parts, list):
        return
    expect(parts[0].get_payload(decode=True) == text, "compat32 text part")
    for number, (part, file) in enumerate(zip(parts[1:], files), 1):
        name = email.utils.collapse_rfc2231_value(part.get_param("filename", header="content-disposition"))
        expect(name == file["name"], f"compat32 part {number} filename {name!r}")
        # Readers that know no RFC 2231 take the name from Content-Type, as RFC 2047 words.
        old = part.get_param("name")
        shown = str(make_header(decode_header(re.sub(r"\s+", " ", old)))) if old else None
        expect(shown == file["name"], f"compat32 part {number} name= {old!r} reads {shown!r}")
        expect(part.get_payload(decode=True) == file["bytes"], f"compat32 part {number} bytes")


def main():
    raw = sys.stdin.buffer.read()
    with open(sys.argv[1]) as f:
        expected = json.load(f)
    plain = email.message_from_bytes(bytes.fromhex(expected["plain"]), policy=email.policy.default)
    text = plain.get_payload(decode=True)
    files = [{"name": bytes.fromhex(f["name"]).decode("utf-8"), "type": f["type"],
              "bytes": bytes.fromhex(f["bytes"])} for f in expected["files"]]
    modern = email.message_from_bytes(raw, policy=email.policy.default)
    check_modern(modern, plain, files)
    check_legacy(email.message_from_bytes(raw, policy=email.policy.compat32), text, files)
    boundary = modern.get_boundary()
    expect(boundary is not None, "no boundary")
    if boundary:
        check_lines(raw, boundary, max([len(f["type"]) for f in files] + [0]))
        check_look_alikes(raw, boundary, files)
    if "--spamassassin" in sys.argv:
        read_as_receiver.check_spamassassin(raw)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
