#!/usr/bin/python3
"""The site's own error page (FORMLETTER_ERROR_PAGE) in headless Chromium: the built program
refuses a file whose name is markup, and the page it writes, served with the site's stylesheet,
shows the name as text in the site's look, with no element of the visitor's in it.

Run inside a private network namespace (scripts/in-netns): the page is served on loopback.
Debian's chromium and chromium-driver are found on PATH, or through FORMLETTER_CHROMIUM and
FORMLETTER_CHROMEDRIVER; the program in $FORMLETTER_BUILD (default build/).
"""
import functools
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("FORMLETTER_BUILD") or os.path.join(ROOT, "build")
PAGE_LIMIT_S = 90

SITE_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Not sent</title>
<link rel="stylesheet" href="/css/site.css">
</head>
<body>
<p class="error">{{message}}</p>
</body>
</html>
"""
SITE_CSS = "p.error { color: rgb(170, 0, 0); }\n"
# No '/' in it, since a file's name keeps only what follows the last one, and no '"', which a
# browser would send as %22.
MARKUP_NAME = "<img src=x onerror=document.title=name>.exe"
BOUNDARY = "----formletterBrowserBoundary"


def executable(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise unittest.SkipTest(f"{name} not found (set {setting})")
    return path


def refused_file_page(page_path):
    """The program's answer to a form with a file of MARKUP_NAME, as the web server gets it."""
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"Upload\"; "
            f"filename=\"{MARKUP_NAME}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            f"MZ\r\n--{BOUNDARY}--\r\n").encode()
    environment = {"PATH": os.environ.get("PATH", "/usr/bin"), "GATEWAY_INTERFACE": "CGI/1.1",
                   "REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)),
                   "CONTENT_TYPE": f"multipart/form-data; boundary={BOUNDARY}",
                   "FORMLETTER_ATTACHMENTS": "pdf", "FORMLETTER_ERROR_PAGE": page_path}
    run = subprocess.run([os.path.join(BUILD, "formletter")], input=body, env=environment,
                         capture_output=True, timeout=PAGE_LIMIT_S, check=False)
    return run.stdout.decode()


class SitesErrorPage(unittest.TestCase):
    def setUp(self):
        self.site = tempfile.TemporaryDirectory(prefix="formletter-site.")
        self.addCleanup(self.site.cleanup)
        os.mkdir(os.path.join(self.site.name, "css"))
        with open(os.path.join(self.site.name, "css", "site.css"), "w") as css:
            css.write(SITE_CSS)
        self.page_path = os.path.join(self.site.name, "error-page.html")
        with open(self.page_path, "w") as page:
            page.write(SITE_PAGE)
        handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                    directory=self.site.name)
        handler.log_message = lambda *arguments: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

        profile = tempfile.TemporaryDirectory(prefix="formletter-chromium.")
        self.addCleanup(profile.cleanup)
        options = webdriver.ChromeOptions()
        options.binary_location = executable("FORMLETTER_CHROMIUM", "chromium")
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--user-data-dir=" + profile.name):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(executable_path=executable("FORMLETTER_CHROMEDRIVER", "chromedriver"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(PAGE_LIMIT_S)

    def test_a_refusal_that_repeats_markup_shows_it_as_text_in_the_sites_look(self):
        answer = refused_file_page(self.page_path)
        header, _, document = answer.partition("\r\n\r\n")
        self.assertTrue(header.startswith("Status: 415 Unsupported Media Type\r\n"), answer)
        # The document as the web server serves it from the program's URL.
        with open(os.path.join(self.site.name, "answer.html"), "w", newline="") as served:
            served.write(document)
        self.driver.get(f"http://127.0.0.1:{self.server.server_port}/answer.html")
        error = self.driver.find_element(By.CSS_SELECTOR, "p.error")
        self.assertEqual(error.text, "A CGI error happened: File type not allowed: "
                                     f"{MARKUP_NAME}. Allowed: pdf.")
        self.assertEqual(error.value_of_css_property("color"), "rgba(170, 0, 0, 1)")
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "img"), [])
        self.assertEqual(self.driver.title, "Not sent")


if __name__ == "__main__":
    unittest.main()
