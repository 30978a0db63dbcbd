#!/usr/bin/python3
"""The sample contact form in headless Chromium, against scripts/demo's lighttpd and SMTP server.

The form carries the real altcha widget, which solves formletter's proof-of-work challenge in
the browser; the widget must be installed first (scripts/install-widget), since this runs
without a network. The median time the widget took to solve a challenge at the default cost
is printed at the end.

Run inside a private network namespace (scripts/in-netns), as root or as a user: scripts/demo
then finds port 25 free and serves on loopback there. Screenshots of every page go to
$FORMLETTER_SCREENSHOTS (default $FORMLETTER_BUILD/screenshots, else ./screenshots).

Debian's chromium and chromium-driver are found on PATH, or through FORMLETTER_CHROMIUM and
FORMLETTER_CHROMEDRIVER.
"""
import base64
import email
import email.policy
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREENSHOTS = os.environ.get("FORMLETTER_SCREENSHOTS") or os.path.join(
    os.environ.get("FORMLETTER_BUILD", "."), "screenshots")
PAGE_LIMIT_S = 90  # a page that does not come is a failure, not a hang
# A name that the browser resolves to the demo's 127.0.0.1. A page from it over http is not a
# secure context, as a page of a real site over plain http is not; 127.0.0.1 itself is one.
PLAIN_HTTP_HOST = "plain-http.test"

# Non-ASCII in every visible field, and a message whose lines would end the mail early or
# lose a full stop if the transparency rule were broken on either side of the wire.
VISITOR = {
    "Name": "Zoë Ångström-Łukasiewicz",
    "From": "zoe@example.org",  # an e-mail field takes ASCII only
    "Message": "Grüße aus Köln,\n"
               ". a line that begins with a full stop\n"
               ".\n"
               "..two full stops\n"
               "and the last line — with a dash",
}
# The visitor's fields that go into the body: From steers, and goes into Reply-To.
BODY_FIELDS = {name: value for name, value in VISITOR.items() if name != "From"}


def demo_setting(name):
    """The value that demo/lighttpd.conf.in gives the setting `name`."""
    with open(os.path.join(ROOT, "demo", "lighttpd.conf.in"), encoding="utf-8") as conf:
        found = re.search(rf'"{name}" => "([^"]*)"', conf.read())
    assert found, f"demo/lighttpd.conf.in sets no {name}"
    return found.group(1)


def executable(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise unittest.SkipTest(f"{name} not found (set {setting})")
    return path


def words(text):
    return " ".join(text.split())


class ContactForm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.scratch = tempfile.mkdtemp(prefix="formletter-browser.")
        cls.start_demo()
        cls.addClassCleanup(cls.stop_demo)
        cls.start_browser()
        cls.addClassCleanup(cls.driver.quit)

    @classmethod
    def start_demo(cls):
        # The demo's own temp dir goes under scratch, so the test can see that it is removed.
        # It stays in this process group, so a time limit's signal to the group reaches it and
        # it stops its servers.
        env = dict(os.environ, TMPDIR=cls.scratch)
        cls.demo = subprocess.Popen([os.path.join(ROOT, "scripts", "demo")], cwd=ROOT, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
        lines, cls.demo_output = queue.Queue(), []

        def drain():
            for line in cls.demo.stdout:
                cls.demo_output.append(line)
                lines.put(line)
            lines.put(None)

        threading.Thread(target=drain, daemon=True).start()
        cls.address = cls.mailbox = None
        deadline = time.monotonic() + 300  # the demo may first bring the build up to date
        while cls.address is None or cls.mailbox is None:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                cls.stop_demo()
                raise AssertionError("scripts/demo did not come up:\n" + "".join(cls.demo_output))
            if found := re.search(r"open (http://127\.0\.0\.1:\d+/)", line):
                cls.address = found.group(1)
            if found := re.search(r"kept in (\S+/mailbox)", line):
                cls.mailbox = found.group(1)

    @classmethod
    def stop_demo(cls):
        if cls.demo.poll() is None:
            cls.demo.send_signal(signal.SIGTERM)
        try:
            cls.demo.wait(timeout=60)
        except subprocess.TimeoutExpired:
            cls.demo.kill()
            cls.demo.wait()
        left = os.listdir(cls.scratch)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        if left:
            raise AssertionError(f"scripts/demo left {left} behind after SIGTERM")

    @classmethod
    def start_browser(cls):
        cls.profile = tempfile.TemporaryDirectory(prefix="formletter-chromium.")
        cls.addClassCleanup(cls.profile.cleanup)
        options = webdriver.ChromeOptions()
        options.binary_location = executable("FORMLETTER_CHROMIUM", "chromium")
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=900,900",
                     f"--host-resolver-rules=MAP {PLAIN_HTTP_HOST} 127.0.0.1",
                     # Plain http stays plain http: no attempt at https first.
                     "--disable-features=HttpsUpgrades",
                     "--user-data-dir=" + cls.profile.name):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
        service = Service(executable_path=executable("FORMLETTER_CHROMEDRIVER", "chromedriver"))
        cls.driver = webdriver.Chrome(service=service, options=options)
        cls.driver.set_page_load_timeout(PAGE_LIMIT_S)
        cls.driver.set_script_timeout(PAGE_LIMIT_S)

    def mailbox_bytes(self):
        with open(self.mailbox, "rb") as mailbox:
            return mailbox.read()

    def open_form(self):
        self.driver.get(self.address)
        self.assertEqual(self.driver.title, "Contact us")
        return {field.get_attribute("name"): field.get_attribute("value")
                for field in self.driver.find_elements(By.CSS_SELECTOR, "input[type=hidden]")}

    def solve(self, again=False):
        """Has the widget solve a challenge now, as it does when the form is sent, and gives the
        payload it put into the form's field "altcha". With `again`, a new challenge."""
        payload = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const widget = document.querySelector("altcha-widget");
            if (arguments[0]) {
                widget.reset();
            }
            customElements.whenDefined("altcha-widget")
                .then(() => widget.verify())
                .then(() => done(document.querySelector("input[name=altcha]").value))
                .catch(error => done("failed: " + error));
        """, again)
        self.assertFalse(payload.startswith("failed"), payload)
        return payload

    def post_from_script(self, fields):
        """What formletter answers a fetch() POST of these fields that asks for JSON."""
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch("/cgi-bin/formletter", {method: "POST", headers: {Accept: "application/json"},
                                          body: new URLSearchParams(arguments[0])})
                .then(reply => reply.json().then(json => done({status: reply.status, json: json})))
                .catch(error => done({error: String(error)}));
        """, fields)

    def fill_and_send(self, shot):
        for name, value in VISITOR.items():
            self.driver.find_element(By.NAME, name).send_keys(value)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, shot))
        self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    def open_script_form(self):
        self.driver.get(self.address + "fetch.html")
        self.assertEqual(self.driver.title, "Contact us from script")

    def result_of_script_form(self):
        """The text the fetch() form shows once formletter's JSON answer has been read."""
        result = self.driver.find_element(By.ID, "result")
        WebDriverWait(self.driver, PAGE_LIMIT_S).until(
            lambda driver: result.text not in ("", "Sending..."))
        return result.text

    def wait_for_title(self, title):
        WebDriverWait(self.driver, PAGE_LIMIT_S).until(lambda driver: driver.title == title)

    def test_a_filled_form_lands_on_the_thanks_page_and_mails_every_field(self):
        steering = self.open_form()
        before = len(self.mailbox_bytes())
        payload = self.solve()
        self.fill_and_send("contact-form.png")
        self.wait_for_title("Thank you")
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "thanks-page.png"))
        self.assertTrue(self.driver.current_url.endswith(steering["File"]))

        mail = self.mailbox_bytes()[before:]
        head, separator, body = mail.partition(b"\r\n\r\n")
        self.assertTrue(separator, mail)
        header_lines = head.decode("utf-8").split("\r\n")
        self.assertRegex(header_lines[1], r"^Message-ID: <[0-9]+\.[0-9]+\.[0-9a-f]{16}@[^<>@ ]+>$")
        # The site's own address sends it, and "Reply" answers the visitor.
        self.assertEqual(header_lines[2:], [
            f"To: \"{steering['ToName']}\" <{steering['To']}>",
            f"From: \"{steering['FromName']}\" <{demo_setting('FORMLETTER_SENDER')}>",
            f"Reply-To: {VISITOR['From']}",
            f"Subject: {steering['Subject']}",
            "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=UTF-8",
            "Content-Transfer-Encoding: 8bit",
        ])
        text = body.decode("utf-8")
        # The wrap may move a line end to any space, so the words are compared in order...
        self.assertEqual(words(text), words(" ".join(f"{n}: {v}" for n, v in BODY_FIELDS.items())))
        # ...and the lines that begin with full stops are still lines that begin with them.
        lines = text.split("\r\n")
        self.assertIn(".", lines)
        self.assertTrue(any(line.startswith(". a line") for line in lines), lines)
        self.assertTrue(any(line.startswith("..two") for line in lines), lines)
        self.assertNotIn("altcha", text)

        # The solution the widget posted is taken once: the same form again is refused.
        fields = {**{name: value for name, value in steering.items() if name != "altcha"},
                  **VISITOR, "altcha": payload}
        self.assertEqual(self.post_from_script(fields), {"status": 403, "json": {
            "ok": False, "error": "A CGI error happened: The spam check failed."}})
        self.assertEqual(len(self.mailbox_bytes()), before + len(mail))

    def test_a_form_without_To_shows_the_error_page_and_mails_nothing(self):
        self.open_form()
        self.driver.execute_script("document.querySelector('input[name=To]').remove()")
        before = self.mailbox_bytes()
        self.fill_and_send("form-without-to.png")
        self.wait_for_title("Error")
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "error-page.png"))
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "body").text,
                         "A CGI error happened: Argument named To doesn't exist.")
        self.assertEqual(self.mailbox_bytes(), before)

    def test_a_filled_trap_field_lands_on_the_thanks_page_and_mails_nothing(self):
        steering = self.open_form()
        trap = self.driver.find_element(By.NAME, "website")
        self.assertFalse(trap.is_displayed())  # out of sight, as a person meets the form
        self.assertEqual(trap.get_attribute("tabindex"), "-1")
        self.assertEqual(trap.get_attribute("autocomplete"), "off")
        self.driver.execute_script(
            "document.querySelector('input[name=website]').value = 'http://spam.example/'")
        before = self.mailbox_bytes()
        self.fill_and_send("form-with-trap-filled.png")
        self.wait_for_title("Thank you")
        self.assertTrue(self.driver.current_url.endswith(steering["File"]))
        self.assertEqual(self.mailbox_bytes(), before)

    def test_a_refused_form_posted_with_fetch_is_not_ok(self):
        self.open_form()
        before = self.mailbox_bytes()
        self.solve()
        # The page's own script way of posting: the answer's status tells it the form failed.
        answer = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const form = document.getElementById("contact");
            const fields = new URLSearchParams(new FormData(form));
            fields.set("To", "someone@elsewhere.example");
            fetch(form.action, {method: "POST", body: fields})
                .then(reply => reply.text().then(
                    text => done({ok: reply.ok, status: reply.status, text: text})))
                .catch(error => done({error: String(error)}));
        """)
        self.assertNotIn("error", answer)
        self.assertIs(answer["ok"], False)
        self.assertEqual(answer["status"], 403)
        self.assertIn("A CGI error happened: Recipient not allowed.", answer["text"])
        self.assertEqual(self.mailbox_bytes(), before)

    def test_either_encoding_and_fetch_mail_the_same_bytes(self):
        """A plain submission URL-encoded, the same form with enctype="multipart/form-data", and
        the fetch() form with FormData: three mails that differ only in Date and Message-ID."""
        def sent_mail(send):
            before = len(self.mailbox_bytes())
            send()
            mail = self.mailbox_bytes()[before:]
            self.assertTrue(mail)
            return re.sub(rb"(?m)^(Date|Message-ID): [^\r\n]*\r\n", rb"\1: <hidden>\r\n", mail)

        def plain(enctype):
            def send():
                self.open_form()
                self.driver.execute_script(
                    "document.getElementById('contact').enctype = arguments[0]", enctype)
                self.assertEqual(self.driver.execute_script(
                    "return document.getElementById('contact').enctype"), enctype)
                self.fill_and_send(f"contact-form-{enctype.replace('/', '-')}.png")
                self.wait_for_title("Thank you")
            return send

        def script():
            self.open_script_form()
            self.fill_and_send("contact-form-fetch.png")
            self.assertEqual(self.result_of_script_form(), "Thank you: your message has been sent.")
            self.driver.save_screenshot(os.path.join(SCREENSHOTS, "fetch-thanks.png"))
            # The form was reset after {"ok":true}.
            self.assertEqual(self.driver.find_element(By.NAME, "Name").get_attribute("value"), "")

        url_encoded = sent_mail(plain("application/x-www-form-urlencoded"))
        self.assertIn(b"K\xc3\xb6ln,\r\n. a line that begins", url_encoded)
        self.assertEqual(sent_mail(plain("multipart/form-data")), url_encoded)
        self.assertEqual(sent_mail(script), url_encoded)

    def test_the_fetch_form_shows_the_error_of_a_refused_form_and_mails_nothing(self):
        self.open_script_form()
        self.driver.execute_script("document.querySelector('input[name=To]').value = "
                                   "'someone@elsewhere.example'")
        before = self.mailbox_bytes()
        self.fill_and_send("fetch-refused.png")
        self.assertEqual(self.result_of_script_form(), "A CGI error happened: Recipient not allowed.")
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "fetch-error.png"))
        self.assertEqual(self.mailbox_bytes(), before)
        # What the page's script read: the status and the JSON answer itself, for a form with a
        # solution of its own (the first one is spent).
        self.solve(again=True)
        answer = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const form = document.getElementById("contact");
            fetch(form.action, {method: "POST", headers: {Accept: "application/json"},
                                body: new FormData(form)})
                .then(reply => reply.json().then(json => done({status: reply.status, json: json})))
                .catch(error => done({error: String(error)}));
        """)
        self.assertEqual(answer, {"status": 403, "json": {
            "ok": False, "error": "A CGI error happened: Recipient not allowed."}})
        self.assertEqual(self.mailbox_bytes(), before)

    def attach_and_send(self, name, content, shot):
        """Opens apply.html, puts a file of these bytes into its file input, and submits."""
        self.driver.get(self.address + "apply.html")
        self.assertEqual(self.driver.title, "Apply with your CV")
        # Not under scratch, whose emptiness tells that the demo cleaned up after itself.
        files = tempfile.TemporaryDirectory(prefix="formletter-upload.")
        self.addCleanup(files.cleanup)
        path = os.path.join(files.name, name)
        with open(path, "wb") as f:
            f.write(content)
        for field in ("Name", "From"):
            self.driver.find_element(By.NAME, field).send_keys(VISITOR[field])
        self.driver.find_element(By.NAME, "CV").send_keys(path)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, shot))
        self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    def test_a_file_chosen_in_the_form_arrives_attached_byte_for_byte(self):
        pdf = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + bytes(range(256)) * 4 + b"\n%%EOF\n"
        before = len(self.mailbox_bytes())
        self.attach_and_send("Lebenslauf Zoë.pdf", pdf, "apply-form.png")
        self.wait_for_title("Thank you")
        mail = email.message_from_bytes(self.mailbox_bytes()[before:], policy=email.policy.default)
        self.assertEqual(mail.get_content_type(), "multipart/mixed")
        text, attached = list(mail.iter_parts())
        self.assertIn(f"Name: {VISITOR['Name']}", text.get_content())
        self.assertEqual(attached.get_content_type(), "application/pdf")
        self.assertEqual(attached.get_filename(), "Lebenslauf Zoë.pdf")
        self.assertEqual(attached.get_payload(decode=True), pdf)
        self.assertEqual(mail["Reply-To"], VISITOR["From"])

    def test_a_refused_file_shows_its_error_page_and_its_json_answer(self):
        before = self.mailbox_bytes()
        self.attach_and_send("setup.exe.pdf", b"%PDF-1.4\n", "apply-refused.png")
        self.wait_for_title("Error")
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "apply-error-page.png"))
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "body").text,
                         "A CGI error happened: File type not allowed: setup.exe.pdf. "
                         "Allowed: pdf, png, jpg, jpeg, txt.")
        # The same refusal as a page's script reads it, a file of the wrong bytes this time.
        self.driver.get(self.address + "apply.html")
        self.solve()
        answer = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const form = new FormData(document.getElementById("apply"));
            form.set("CV", new File(["MZ\\x90 not a PDF"], "cv.pdf", {type: "application/pdf"}));
            fetch("/cgi-bin/formletter", {method: "POST", headers: {Accept: "application/json"},
                                          body: form})
                .then(reply => reply.json().then(json => done({status: reply.status, json: json})))
                .catch(error => done({error: String(error)}));
        """)
        self.assertEqual(answer, {"status": 415, "json": {
            "ok": False, "error": "A CGI error happened: File type not allowed: cv.pdf. "
                                  "Allowed: pdf, png, jpg, jpeg, txt."}})
        self.assertEqual(self.mailbox_bytes(), before)

    def test_a_form_without_a_solution_is_refused_and_mails_nothing(self):
        steering = self.open_form()
        before = self.mailbox_bytes()
        fields = {name: value for name, value in steering.items() if name != "altcha"}
        self.assertEqual(self.post_from_script({**fields, **VISITOR}), {"status": 403, "json": {
            "ok": False, "error": "A CGI error happened: The spam check failed."}})
        self.assertEqual(self.mailbox_bytes(), before)

    def test_over_plain_http_each_form_says_why_it_cannot_be_sent(self):
        """Browsers give Web Crypto only to secure pages: over plain http the widget would show
        "Verifying..." for ever, so each form shows a note in its place and cannot be sent."""
        plain = self.address.replace("127.0.0.1", PLAIN_HTTP_HOST)
        for page in ("", "fetch.html", "apply.html"):
            with self.subTest(page=page or "index.html"):
                self.driver.get(self.address + page)
                self.assertIs(self.driver.execute_script("return window.isSecureContext"), True)
                self.assertEqual(self.driver.find_elements(By.CLASS_NAME, "insecure-page-note"), [])
                self.assertEqual(len(self.driver.find_elements(By.TAG_NAME, "altcha-widget")), 1)

                self.driver.get(plain + page)
                self.assertIs(self.driver.execute_script("return window.isSecureContext"), False)
                note = self.driver.find_element(By.CLASS_NAME, "insecure-page-note")
                self.assertTrue(note.is_displayed())
                self.assertIn("plain http", note.text)
                self.assertIn("Open it over https.", note.text)
                self.assertEqual(self.driver.find_elements(By.TAG_NAME, "altcha-widget"), [])
                self.assertFalse(self.driver.find_element(
                    By.CSS_SELECTOR, "button[type=submit]").is_enabled())
                self.driver.save_screenshot(os.path.join(
                    SCREENSHOTS, f"plain-http-{(page or 'index.html').replace('.html', '')}.png"))

    def test_the_widget_solves_challenges_at_the_default_cost(self):
        """Measured, not judged: the widget's own count of milliseconds, over several pages."""
        took = []
        for _ in range(21):
            self.open_form()
            payload = json.loads(base64.b64decode(self.solve()))
            took.append(payload["took"])
        print(f"\nthe widget solved {len(took)} challenges at the default cost in a median of "
              f"{statistics.median(took)} ms (each: {took})", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
