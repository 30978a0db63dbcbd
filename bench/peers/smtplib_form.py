#!/usr/bin/python3
"""The form mailer a Python user would write: a CGI script on the standard library's smtplib.

It reads the same steering fields as formletter (SMTP, To, From, Subject, File, and the
optional ToName and FromName), mails every other field as "name: value" wrapped at 74
columns, and redirects the browser to File.
"""
import os
import smtplib
import sys
import textwrap
from email.message import EmailMessage
from email.utils import formataddr, formatdate
from urllib.parse import parse_qsl

RESERVED = {"SMTP", "To", "From", "Subject", "File", "ToName", "FromName"}

length = int(os.environ.get("CONTENT_LENGTH") or 0)
fields = parse_qsl(sys.stdin.buffer.read(length).decode("latin-1"),
                   keep_blank_values=True, encoding="latin-1")
form = {}
for name, value in fields:
    form.setdefault(name, value)

text = "".join(f"{name}: {value}\n\n" for name, value in fields if name not in RESERVED)
message = EmailMessage()
message["Date"] = formatdate(localtime=True)
message["To"] = formataddr((form.get("ToName", ""), form["To"]))
message["From"] = formataddr((form.get("FromName", ""), form["From"]))
message["Subject"] = form["Subject"]
message.set_content(textwrap.fill(text, 74, replace_whitespace=False, drop_whitespace=False))

with smtplib.SMTP(form["SMTP"], 25) as server:
    server.send_message(message)

sys.stdout.write(f"Location: {form['File']}\n\n")
