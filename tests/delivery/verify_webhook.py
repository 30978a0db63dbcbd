#!/usr/bin/python3
"""Checks one webhook call as its receiver would, written apart from the program's own code.

Reads the raw HTTP request (head and body) from standard input. Checks the request line, the
headers, that the body is JSON of the format's shape and, with --secret-file, the signature as
Standard Webhooks defines it: webhook-id, webhook-timestamp within five minutes of now,
and a "v1,<base64>" entry among the space-separated webhook-signature entries that equals
HMAC-SHA-256 over "id.timestamp.body" under the secret ("whsec_" and base64, or raw bytes).

Usage: verify_webhook.py --format json|slack|discord [--secret-file PATH] [--id MESSAGE-ID]
Prints each fault and exits 1 when there is one; exits 0 silently otherwise.
"""
import argparse
import base64
import hashlib
import hmac
import json
import re
import sys
import time

TOLERANCE_SECONDS = 5 * 60


def secret_key(path):
    with open(path, "rb") as f:
        line = f.read().split(b"\n", 1)[0]
    if line.startswith(b"whsec_"):
        return base64.b64decode(line[len(b"whsec_"):], validate=True)
    return line


def check_signature(headers, body, key, faults):
    msg_id = headers.get("webhook-id")
    stamp = headers.get("webhook-timestamp")
    signatures = headers.get("webhook-signature")
    if not msg_id or not stamp or not signatures:
        faults.append("a signature header is missing")
        return msg_id
    if not stamp.isdigit() or abs(time.time() - int(stamp)) > TOLERANCE_SECONDS:
        faults.append("the timestamp %r is not within five minutes of now" % stamp)
    signed = msg_id.encode() + b"." + stamp.encode() + b"." + body
    expected = base64.b64encode(hmac.new(key, signed, hashlib.sha256).digest())
    matched = False
    for entry in signatures.split(" "):
        version, _, value = entry.partition(",")
        if version == "v1" and hmac.compare_digest(value.encode(), expected):
            matched = True
    if not matched:
        faults.append("no v1 signature matches")
    return msg_id


def check_json_shape(payload, faults):
    if payload.get("type") != "form.submitted":
        faults.append("type is %r" % payload.get("type"))
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", str(payload.get("timestamp"))):
        faults.append("timestamp %r is not RFC 3339 in UTC" % payload.get("timestamp"))
    data = payload.get("data")
    if not isinstance(data, dict):
        faults.append("no data object")
        return
    for name in ("subject", "to", "from", "messageId"):
        if not isinstance(data.get(name), str):
            faults.append("data.%s is not a string" % name)
    if "fromName" not in data or not (data["fromName"] is None or isinstance(data["fromName"], str)):
        faults.append("data.fromName is neither a string nor null")
    for field in data.get("fields", None) or []:
        if set(field) != {"name", "value"} or not all(isinstance(v, str) for v in field.values()):
            faults.append("a field is not a name and a value: %r" % field)
    if not isinstance(data.get("fields"), list):
        faults.append("data.fields is not a list")
    for file in data.get("attachments", None) or []:
        if set(file) != {"name", "type", "size"} or not isinstance(file["size"], int):
            faults.append("an attachment is not a name, type and size: %r" % file)
    if not isinstance(data.get("attachments"), list):
        faults.append("data.attachments is not a list")


def check_chat_shape(payload, kind, faults):
    if kind == "slack":
        if set(payload) != {"text"} or not isinstance(payload["text"], str):
            faults.append("not a Slack message: %r" % sorted(payload))
        elif len(payload["text"]) > 40000:
            faults.append("the text passes Slack's limit")
        return
    if set(payload) != {"content", "allowed_mentions"}:
        faults.append("not a Discord message: %r" % sorted(payload))
        return
    if payload["allowed_mentions"] != {"parse": []}:
        faults.append("mentions are not disabled")
    if len(payload["content"]) > 2000:
        faults.append("the content passes Discord's limit")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", required=True, choices=["json", "slack", "discord"])
    parser.add_argument("--secret-file")
    parser.add_argument("--id")
    args = parser.parse_args()
    raw = sys.stdin.buffer.read()
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    faults = []
    if not lines[0].startswith("POST ") or not lines[0].endswith(" HTTP/1.1"):
        faults.append("the request line is %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("content-type") != "application/json":
        faults.append("Content-Type is %r" % headers.get("content-type"))
    if not re.fullmatch(r"formletter/\d+\.\d+\.\d+", headers.get("user-agent", "")):
        faults.append("User-Agent is %r" % headers.get("user-agent"))
    if headers.get("content-length") != str(len(body)):
        faults.append("Content-Length is not the body's")
    if args.secret_file:
        msg_id = check_signature(headers, body, secret_key(args.secret_file), faults)
        if args.id is not None and msg_id != args.id:
            faults.append("webhook-id %r is not %r" % (msg_id, args.id))
    elif "webhook-signature" in headers:
        faults.append("an unsigned call carries a signature")
    try:
        payload = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        faults.append("the body is not UTF-8 JSON: %s" % error)
        payload = None
    if isinstance(payload, dict):
        if args.format == "json":
            check_json_shape(payload, faults)
            if args.id is not None and payload.get("data", {}).get("messageId") != args.id:
                faults.append("data.messageId is not %r" % args.id)
        else:
            check_chat_shape(payload, args.format, faults)
    elif payload is not None:
        faults.append("the body is not an object")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
