#!/usr/bin/python3
"""A page of one site posting with fetch() to formletter on another, in headless Chromium.

One lighttpd serves a static page on one port (the site's origin) and formletter as CGI on
another (a second origin), twice: at /listed/formletter with the page's origin in
FORMLETTER_ORIGINS, and at /unlisted/formletter with only another origin there. The page posts
`new FormData(form)` with fetch(), as a static site does; the browser, not the test, decides
what the script may read. scripts/smtp-server takes the mail on 127.0.0.1:25.

Run inside a private network namespace (scripts/in-netns), where port 25 and the two web ports
are free. Debian's chromium and chromium-driver are found on PATH, or through
FORMLETTER_CHROMIUM and FORMLETTER_CHROMEDRIVER; the program is FORMLETTER_BUILD's formletter.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("FORMLETTER_BUILD", os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "formletter")
SITE_PORT, PROGRAM_PORT = 8081, 8082
SITE = f"http://127.0.0.1:{SITE_PORT}"
LIMIT_S = 60

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Static site</title></head><body>
<form id="contact">
  <input type="hidden" name="SMTP" value="127.0.0.1">
  <input type="hidden" name="To" value="webmaster@example.org">
  <input type="hidden" name="Subject" value="From the static site">
  <input name="From" value="visitor@example.net">
  <textarea name="Message">Hello from another origin</textarea>
</form>
<script>
// What a static site's script does: post the form, read the JSON answer.
async function send(path, extraHeaders) {
  const form = document.getElementById("contact");
  try {
    const response = await fetch("http://127.0.0.1:%d" + path, {
      method: "POST",
      headers: Object.assign({Accept: "application/json"}, extraHeaders),
      body: new FormData(form)});
    return {status: response.status, json: await response.json()};
  } catch (failure) {
    return {error: String(failure)};
  }
}
</script>
</body></html>
""" % PROGRAM_PORT


def executable(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise unittest.SkipTest(f"{name} not found (set {setting})")
    return path


def wait_for(what, ready, process):
    deadline = time.monotonic() + LIMIT_S
    while not ready():
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(f"{what} did not come up")
        time.sleep(0.05)


class CrossOrigin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="formletter-cross-origin.")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        cls.mailbox = os.path.join(cls.scratch, "mailbox")
        cls.start_mail_server()
        cls.start_lighttpd()
        cls.start_browser()

    @classmethod
    def stop(cls, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    @classmethod
    def start_mail_server(cls):
        cls.smtp = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "smtp-server"), "--mailbox", cls.mailbox],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.stop, cls.smtp)
        if cls.smtp.stdout.readline().strip() != "ready":
            raise AssertionError("scripts/smtp-server did not come up")

    @classmethod
    def start_lighttpd(cls):
        site = os.path.join(cls.scratch, "site")
        os.mkdir(site)
        with open(os.path.join(site, "page.html"), "w", encoding="utf-8") as page:
            page.write(PAGE)
        # The program behind a wrapper that notes each run's method and query first, so that
        # a test sees which requests the browser sent.
        wrapper = os.path.join(cls.scratch, "formletter-noted")
        with open(wrapper, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\necho "$REQUEST_METHOD $QUERY_STRING" >>"{cls.scratch}/runs"\n'
                      f'exec "{PROGRAM}"\n')
        os.chmod(wrapper, 0o755)
        config = os.path.join(cls.scratch, "lighttpd.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write(f"""
server.modules = ( "mod_alias", "mod_cgi", "mod_setenv" )
server.document-root = "{site}"
server.bind = "127.0.0.1"
server.port = {SITE_PORT}
server.errorlog = "{cls.scratch}/error.log"
mimetype.assign = ( ".html" => "text/html; charset=utf-8" )
$SERVER["socket"] == "127.0.0.1:{PROGRAM_PORT}" {{
    alias.url = ( "/listed/formletter" => "{wrapper}", "/unlisted/formletter" => "{wrapper}" )
    cgi.assign = ( "" => "" )
    $HTTP["url"] == "/listed/formletter" {{
        setenv.add-environment = ( "FORMLETTER_ORIGINS" => "https://www.example.org {SITE}",
                                   "FORMLETTER_RECIPIENTS" => "webmaster@example.org" )
    }}
    $HTTP["url"] == "/unlisted/formletter" {{
        setenv.add-environment = ( "FORMLETTER_ORIGINS" => "https://www.example.org",
                                   "FORMLETTER_RECIPIENTS" => "webmaster@example.org" )
    }}
}}
""")
        lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
        if not os.path.exists(lighttpd):
            raise unittest.SkipTest("lighttpd not found")
        cls.web = subprocess.Popen([lighttpd, "-D", "-f", config], stdin=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop, cls.web)
        def listening():
            try:
                with socket.create_connection(("127.0.0.1", PROGRAM_PORT), timeout=1):
                    return True
            except OSError:
                return False
        wait_for("lighttpd", listening, cls.web)

    @classmethod
    def start_browser(cls):
        profile = tempfile.mkdtemp(prefix="chromium.", dir=cls.scratch)
        options = webdriver.ChromeOptions()
        options.binary_location = executable("FORMLETTER_CHROMIUM", "chromium")
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
        service = Service(executable_path=executable("FORMLETTER_CHROMEDRIVER", "chromedriver"))
        cls.driver = webdriver.Chrome(service=service, options=options)
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.set_page_load_timeout(LIMIT_S)
        cls.driver.set_script_timeout(LIMIT_S)

    def mailbox_bytes(self):
        try:
            with open(self.mailbox, "rb") as mailbox:
                return mailbox.read()
        except FileNotFoundError:
            return b""

    def send(self, path, headers=None):
        self.driver.get(SITE + "/page.html")
        self.assertEqual(self.driver.title, "Static site")
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            send(arguments[0], arguments[1]).then(done);
        """, path, headers or {})

    def runs_for(self, case):
        """The program's runs for `case`, each as "METHOD case=CASE", in order."""
        try:
            with open(os.path.join(self.scratch, "runs"), encoding="utf-8") as runs:
                return [line.strip() for line in runs if line.strip().endswith(f"case={case}")]
        except FileNotFoundError:
            return []

    def test_a_listed_origin_reads_ok_and_the_mail_arrives(self):
        before = len(self.mailbox_bytes())
        answer = self.send("/listed/formletter?case=simple")
        self.assertEqual(answer, {"status": 200, "json": {"ok": True}})
        # A simple request: no preflight.
        self.assertEqual(self.runs_for("simple"),
                         ["POST case=simple"])
        mail = self.mailbox_bytes()[before:].decode("utf-8")
        self.assertIn("Subject: From the static site", mail)
        self.assertIn("Message: Hello from another origin", mail)

    def test_an_unlisted_origin_fails_as_cors_says_and_nothing_is_mailed(self):
        before = self.mailbox_bytes()
        answer = self.send("/unlisted/formletter?case=refused")
        # The 403 carries no Access-Control-Allow-Origin, so the browser keeps it from the
        # script: fetch() rejects with a TypeError and no status at all.
        self.assertEqual(list(answer), ["error"])
        self.assertIn("TypeError", answer["error"])
        self.assertEqual(self.mailbox_bytes(), before)
        # The program did answer, with its 403: it is the browser that hides it.
        self.assertEqual(self.runs_for("refused"), ["POST case=refused"])

    def test_a_fetch_with_x_requested_with_is_preflighted_then_goes_through(self):
        before = len(self.mailbox_bytes())
        answer = self.send("/listed/formletter?case=preflighted",
                           {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(answer, {"status": 200, "json": {"ok": True}})
        self.assertIn("Subject: From the static site",
                      self.mailbox_bytes()[before:].decode("utf-8"))
        self.assertEqual(self.runs_for("preflighted"),
                         ["OPTIONS case=preflighted", "POST case=preflighted"])

    def test_the_unlisted_origin_is_refused_at_the_preflight_and_nothing_is_mailed(self):
        before = self.mailbox_bytes()
        answer = self.send("/unlisted/formletter?case=refused-preflight",
                           {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(list(answer), ["error"])
        self.assertEqual(self.mailbox_bytes(), before)
        # The browser never sends the POST after a refused preflight.
        self.assertEqual(self.runs_for("refused-preflight"),
                         ["OPTIONS case=refused-preflight"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
