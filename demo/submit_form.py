#!/usr/bin/python3
"""Submits the sample contact form once, as a browser would, and follows the reply.

usage: demo/submit_form.py ADDRESS

Fetches the page at ADDRESS, keeps every field of its form as the page has it, fills the
visible ones with sample text, posts the form to its action and follows the redirect. Exits 0
when the browser would land on the page that the form's "File" field names, by a redirect or
served in place; otherwise prints what came back instead and exits 1.

A form that carries the altcha widget gets what the widget would add: its challengeurl is
fetched, and when that gives a challenge (the program's proof-of-work check is on), the number
that solves it is found as the widget finds it and posted in the field "altcha". When the check
is off, the program refuses the challenge request and the form is posted without the field.
"""
import base64
import hashlib
import html.parser
import json
import sys
import urllib.error
import urllib.parse
import urllib.request

SAMPLE = {
    "Name": "Zoë Ångström",
    "From": "zoe@example.org",
    # Browsers send a textarea's line ends as CR LF.
    "Message": "Hello,\r\nthis came through lighttpd, formletter and SMTP.\r\n"
               ".A line that begins with a full stop arrives as it was written.",
}


class FormReader(html.parser.HTMLParser):
    """Reads the first form of a page: its action and its fields in document order."""

    def __init__(self):
        super().__init__()
        self.action, self.fields, self.in_form, self.textarea = None, [], False, None
        self.challenge_url = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and self.action is None:
            self.action, self.in_form = attrs.get("action", ""), True
        elif self.in_form and tag == "input" and attrs.get("type") != "submit":
            self.fields.append([attrs.get("name"), attrs.get("value", "")])
        elif self.in_form and tag == "altcha-widget":
            # Where the widget puts its hidden field; filled in once the challenge is solved.
            self.fields.append(["altcha", None])
            self.challenge_url = attrs.get("challengeurl")
        elif self.in_form and tag == "textarea":
            self.textarea = [attrs.get("name"), ""]
            self.fields.append(self.textarea)

    def handle_data(self, data):
        if self.textarea is not None:
            self.textarea[1] += data

    def handle_endtag(self, tag):
        if tag == "textarea":
            self.textarea = None
        elif tag == "form":
            self.in_form = False


def solved(challenge):
    """The widget's payload for a challenge: every number from 0 up is tried in turn."""
    salt = challenge["salt"].encode("utf-8")
    for number in range(challenge["maxnumber"] + 1):
        if hashlib.sha256(salt + str(number).encode("ascii")).hexdigest() == challenge["challenge"]:
            payload = {name: challenge[name] for name in ("algorithm", "challenge", "salt",
                                                          "signature")}
            payload.update(number=number, took=0)
            return base64.b64encode(json.dumps(payload).encode("utf-8")).decode("ascii")
    raise ValueError("no number up to maxnumber solves the challenge")


def proof_of_work(address, url):
    """The solved challenge that the widget would post, or None when the program gives none."""
    if url is None:
        return None
    try:
        with urllib.request.urlopen(urllib.parse.urljoin(address, url), timeout=30) as reply:
            return solved(json.loads(reply.read()))
    except urllib.error.HTTPError:
        return None


def main():
    address = sys.argv[1]
    with urllib.request.urlopen(address, timeout=30) as page:
        reader = FormReader()
        reader.feed(page.read().decode("utf-8"))
    altcha = proof_of_work(address, reader.challenge_url)
    fields = [(name, altcha if name == "altcha" else SAMPLE.get(name, value))
              for name, value in reader.fields if name and (name != "altcha" or altcha)]
    landing = urllib.parse.urljoin(address, dict(fields)["File"])
    body = urllib.parse.urlencode(fields, encoding="utf-8").encode("ascii")
    request = urllib.request.Request(urllib.parse.urljoin(address, reader.action), data=body)
    # A redirect after a POST is followed with a GET, as browsers do.
    with urllib.request.urlopen(request, timeout=90) as reply:
        text, where = reply.read(), reply.geturl()
    if where != landing:
        # A web server may serve a redirect to its own path in place (Apache does): the
        # browser then shows that page under the form's action.
        with urllib.request.urlopen(landing, timeout=30) as page:
            if page.read() != text:
                print(f"expected to land on {landing}, got {where}:\n"
                      + text.decode("utf-8", "replace"), file=sys.stderr)
                return 1
        print(f"posted {len(fields)} fields; the web server served {landing} in place")
        return 0
    print(f"posted {len(fields)} fields and landed on {landing}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
