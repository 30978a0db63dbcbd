#!/usr/bin/python3
"""Reads one delivered mail (standard input) as receivers do, and says what they would see wrong.

usage: read_as_receiver.py (--utf-8 | --ascii | --undeclared) [--quoted-printable]
                           [--spamassassin] [NAME=HEX]...

Each NAME=HEX gives the bytes a field was typed with, in hexadecimal: subject, to, to_name,
from, from_name, reply_to (absent: no Reply-To), body (text the body holds), and for an
automatic reply in_reply_to and auto_submitted (the In-Reply-To and Auto-Submitted values,
which both Python policies must read; GMime gives In-Reply-To as its references). To, From and
Reply-To must each hold exactly one mailbox, that address, with that name. --utf-8 and
--ascii: the mail declares UTF-8, or declares nothing, and Python's email package, with
policy.default and with compat32, Perl's MIME-tools (read_with_mime_tools.pl) and GMime (mu's
"mu view", as notmuch and mu read mail) give back every text as typed, the header section
holding only ASCII. --undeclared: the mail declares nothing and carries the subject's and names'
bytes as typed, as a page in another character set gives them. --quoted-printable: the body
goes in quoted-printable, and with --ascii declares us-ascii. Every line of every mail holds
at most 998 bytes before its line end, as RFC 5321 asks. --spamassassin
scores the mail with SpamAssassin's local rules (spamassassin -L -t): any rule with positive
points is a problem. Prints one line per problem and exits 1 when there is any.
"""
import email
import email.policy
import email.utils
import re
import os
import subprocess
import sys
import tempfile
from email.header import decode_header, make_header

problems = []
FIELDS = (("To", "to"), ("From", "from"), ("Reply-To", "reply_to"))  # header, typed name
MARKS = (("In-Reply-To", "in_reply_to"), ("Auto-Submitted", "auto_submitted"))


def expect(condition, text):
    if not condition:
        problems.append(text)


def unfold(value):
    """The header value as RFC 5322 unfolds it: each line end before white space taken out."""
    return re.sub(r"\r?\n(?=[ \t])", "", value)


def header_section(raw):
    return raw.replace(b"\r\n", b"\n").split(b"\n\n", 1)[0]


def raw_field(raw, field):
    """The field's value as the header section holds it, unfolded."""
    match = re.search(rb"^" + field.encode() + rb": (.*(?:\r?\n[ \t].*)*)", header_section(raw),
                      re.M)
    return unfold(match.group(1).decode("ascii", "replace")) if match else ""


def keeps_space_between_encoded_words():
    """Whether this Python's policy.default reads the white space between two encoded-words of a
    display name as a space, which RFC 2047 says to drop (older versions do)."""
    probe = email.message_from_bytes(b"From: =?UTF-8?Q?a?= =?UTF-8?Q?b?= <a@b.example>\n\n",
                                     policy=email.policy.default)
    return probe["From"].addresses[0].display_name == "a b"


def default_name(value, name):
    """The display name policy.default gives for a typed name: the name, but with a space at
    each break between encoded-words where this Python keeps one. The other readers must give
    the name exact."""
    phrase = value.rsplit(" <", 1)[0]
    if not phrase.startswith("=?") or not keeps_space_between_encoded_words():
        return name
    return " ".join(str(make_header(decode_header(word))) for word in phrase.split())


def a_label(address):
    """The address with its domain as IDNA's A-label, as GMime gives it back as a U-label."""
    local, _, domain = address.rpartition("@")
    return local + "@" + domain.encode("idna").decode("ascii")


def check_read(raw, typed, declared, quoted_printable):
    head = header_section(raw)
    expect(all(byte < 0x80 for byte in head), f"8-bit bytes in the header section: {head!r}")
    text = {name: value.decode("utf-8") for name, value in typed.items()}
    modern = email.message_from_bytes(raw, policy=email.policy.default)
    expect(modern.get_content_type() == "text/plain", f"type {modern.get_content_type()}")
    charset = "utf-8" if declared else "us-ascii" if quoted_printable else None
    expect(modern.get_content_charset() == charset, f"charset {modern.get_content_charset()}")
    expect((b"\nMIME-Version: 1.0\n" in head) == (declared or quoted_printable), "MIME-Version")
    encoding = modern["Content-Transfer-Encoding"]
    expect((encoding == "quoted-printable") == quoted_printable, f"encoding {encoding}")
    expect(str(modern["Subject"]) == text["subject"], f"default Subject {str(modern['Subject'])!r}")
    for field, name in FIELDS:
        if name not in text:
            expect(modern[field] is None, f"a {field} header that should not be there")
            continue
        header = modern[field]
        expect(header is not None and not header.defects, f"{field}: {header!r} defects "
               f"{getattr(header, 'defects', None)}")
        expect([a.addr_spec for a in header.addresses] == [text[name]],
               f"default {field} addresses {header.addresses}")
        shown = [a.display_name for a in header.addresses]
        expected = default_name(raw_field(raw, field), text.get(name + "_name", ""))
        expect(shown == [expected], f"default {field} names {shown}, not {expected!r}")
    for field, name in MARKS:
        if name in text:
            expect(str(modern[field]) == text[name], f"default {field} {modern[field]!r}")
    content = modern.get_content()
    expect("\ufffd" not in content, f"replacement characters in {content!r}")
    expect(text.get("body", "") in content, f"{text.get('body')!r} not in {content!r}")

    legacy = email.message_from_bytes(raw, policy=email.policy.compat32)
    decoded = lambda value: str(make_header(decode_header(unfold(value))))
    expect(decoded(legacy["Subject"]) == text["subject"],
           f"compat32 Subject {decoded(legacy['Subject'])!r}")
    for field, name in FIELDS:
        if name not in text:
            continue
        pairs = email.utils.getaddresses([unfold(legacy[field])])
        expect(len(pairs) == 1 and pairs[0][1] == text[name], f"compat32 {field} {pairs}")
        shown = decoded(pairs[0][0]) if pairs else None
        expect(shown == text.get(name + "_name", ""), f"compat32 {field} name {shown!r}")
    for field, name in MARKS:
        if name in text:
            expect(legacy[field] == text[name], f"compat32 {field} {legacy[field]!r}")
    charset = legacy.get_content_charset() or "us-ascii"  # RFC 2045 for a mail that names none
    body = legacy.get_payload(decode=True).decode(charset, "replace")
    expect("\ufffd" not in body, f"replacement characters in the compat32 body {body!r}")
    expect(text.get("body", "") in body.replace("\r\n", "\n"), "compat32 body lacks the text")
    check_mime_tools(raw, text)
    check_gmime(raw, text)


def check_undeclared(raw, typed):
    head = header_section(raw) + b"\n"
    for field in (b"MIME-Version:", b"Content-Type:", b"Content-Transfer-Encoding:"):
        expect(field not in head, f"{field!r} declared for text that is not UTF-8")
    expect(b"=?" not in head, "encoded-words in a mail that declares nothing")
    expect(b"\nSubject: " + typed["subject"] + b"\n" in head, f"Subject bytes changed: {head!r}")
    for name in ("to_name", "from_name"):
        if name in typed:
            expect(b' "' + typed[name] + b'" <' in head, f"{name} bytes changed: {head!r}")
    if "body" in typed:
        # Line ends as the wire or a Maildir gives them.
        expect(typed["body"] in raw.replace(b"\r\n", b"\n"), "body bytes changed")


def check_mime_tools(raw, text):
    """Perl's MIME-tools: the subject, each field's one mailbox with its name, and the body."""
    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_with_mime_tools.pl")
    run = subprocess.run(["perl", reader], input=raw, capture_output=True, timeout=120)
    expect(run.returncode == 0, f"MIME-tools failed: {run.stderr!r}")
    found = {}
    for line in run.stdout.decode("ascii").splitlines():
        field, *values = line.split(" ")
        found[field] = values
    shown = lambda value: bytes.fromhex(value).decode("utf-8", "replace")
    subject = shown(found.get("Subject", [""])[0])
    expect(subject == text["subject"], f"MIME-tools Subject {subject!r}")
    for field, name in FIELDS:
        values = found.get(field, ["-"])
        if name not in text:
            expect(values == ["-"], f"MIME-tools finds a {field}: {values}")
            continue
        expect(len(values) == 3 and values[0] == "1", f"MIME-tools {field} {values}")
        if len(values) == 3:
            expect(shown(values[1]) == text[name], f"MIME-tools {field} {shown(values[1])!r}")
            expect(shown(values[2]) == text.get(name + "_name", ""),
                   f"MIME-tools {field} name {shown(values[2])!r}")
    body = shown(found.get("Body", [""])[0])
    expect(text.get("body", "") in body, f"MIME-tools body lacks the text: {body!r}")


def sexp(data):
    """mu's S-expression output as nested lists: strings unquoted, atoms as they are."""
    tokens = re.findall(r'\(|\)|"(?:[^"\\]|\\.)*"|[^\s()"]+', data, re.S)
    stack = [[]]
    for token in tokens:
        if token == "(":
            stack.append([])
        elif token == ")":
            done = stack.pop()
            stack[-1].append(done)
        elif token.startswith('"'):
            stack[-1].append(re.sub(r"\\(.)", r"\1", token[1:-1], flags=re.S))
        else:
            stack[-1].append(token)
    return stack[0][0] if stack[0] else []


def plist(items):
    return {items[i]: items[i + 1] for i in range(0, len(items) - 1, 2)}


def check_gmime(raw, text):
    """GMime, through mu: it joins adjacent encoded-words before it decodes them."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "mail.eml")
        with open(path, "wb") as mail:
            mail.write(raw)
        run = subprocess.run(["mu", "view", "--format=sexp", "--muhome=" + folder + "/mu", path],
                             capture_output=True, timeout=120)
    expect(run.returncode == 0, f"mu view failed: {run.stderr!r}")
    found = plist(sexp(run.stdout.decode("utf-8", "replace")))
    expect(found.get(":subject", "") == text["subject"], f"GMime Subject {found.get(':subject')!r}")
    for field, name in FIELDS:
        mailboxes = [plist(mailbox) for mailbox in found.get(":" + field.lower(), [])]
        if name not in text:
            expect(not mailboxes, f"GMime finds a {field}: {mailboxes}")
            continue
        expected = [{":email": text[name], ":name": text.get(name + "_name", "")}]
        got = [{":email": a_label(m.get(":email", "")), ":name": m.get(":name", "")}
               for m in mailboxes]
        expect(got == expected, f"GMime {field} {got}")
    if "in_reply_to" in text:
        references = found.get(":references", [])
        expect(references == [text["in_reply_to"].strip("<>")], f"GMime references {references}")


def check_spamassassin(raw):
    report = subprocess.run(["spamassassin", "-L", "-t"], input=raw, capture_output=True,
                            timeout=120).stdout.decode("utf-8", "replace")
    rules = re.findall(r"^\s*(-?[0-9.]+) ([A-Z0-9_]+) ", report.split("Content analysis")[-1],
                       re.M)
    expect(rules or "Content analysis details" in report, f"no SpamAssassin report: {report}")
    for points, rule in rules:
        expect(float(points) <= 0, f"SpamAssassin {rule} scores {points}")
    print("spamassassin:", " ".join(f"{rule}={points}" for points, rule in rules) or "no rule")


def check_line_lengths(raw):
    for line in raw.replace(b"\r\n", b"\n").split(b"\n"):
        expect(len(line) <= 998, f"a line of {len(line)} bytes: {line[:60]!r}...")


def main():
    raw = sys.stdin.buffer.read()
    check_line_lengths(raw)
    typed = {}
    for argument in sys.argv[1:]:
        if "=" in argument:
            name, value = argument.split("=", 1)
            typed[name] = bytes.fromhex(value)
    if "--utf-8" in sys.argv or "--ascii" in sys.argv:
        check_read(raw, typed, "--utf-8" in sys.argv, "--quoted-printable" in sys.argv)
    if "--undeclared" in sys.argv:
        check_undeclared(raw, typed)
    if "--spamassassin" in sys.argv:
        check_spamassassin(raw)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
