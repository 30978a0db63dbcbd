#!/usr/bin/python3
"""Submits the sample contact form once, as a browser would, and follows the reply.

usage: demo/submit_form.py ADDRESS

Fetches the page at ADDRESS, keeps every field of its form as the page has it, fills the
visible ones with sample text, posts the form to its action and follows the redirect. Exits 0
when the browser would land on the page that the form's "File" field names, by a redirect or
served in place; otherwise prints what came back instead and exits 1.
"""
import html.parser
import sys
import urllib.parse
import urllib.request

SAMPLE = {
    "Name": "Zoë Ångström",
    "Email": "zoe@example.org",
    # Browsers send a textarea's line ends as CR LF.
    "Message": "Hello,\r\nthis came through lighttpd, formletter and SMTP.\r\n"
               ".A line that begins with a full stop arrives as it was written.",
}


class FormReader(html.parser.HTMLParser):
    """Reads the first form of a page: its action and its fields in document order."""

    def __init__(self):
        super().__init__()
        self.action, self.fields, self.in_form, self.textarea = None, [], False, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and self.action is None:
            self.action, self.in_form = attrs.get("action", ""), True
        elif self.in_form and tag == "input" and attrs.get("type") != "submit":
            self.fields.append([attrs.get("name"), attrs.get("value", "")])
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


def main():
    address = sys.argv[1]
    with urllib.request.urlopen(address, timeout=30) as page:
        reader = FormReader()
        reader.feed(page.read().decode("utf-8"))
    fields = [(name, SAMPLE.get(name, value)) for name, value in reader.fields if name]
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
