"""Opens a page in headless Chromium and says what a reader would see.

Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: commands on descriptor 3, answers and events on
descriptor 4, each message a JSON text ended by a NUL byte), so that
nothing beyond the standard library and Debian's chromium is needed, and
no port is opened. The browser's profile lives in a scratch directory that
is removed afterwards, and the browser is ended on every path.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile

TIMEOUT_S = 30

# What the page holds, as the DOM has it after loading: every table's rows
# (their cells' text, and the background each row is drawn on), every
# chart's title and the labels it marks in colour, the order of the body's
# blocks (tag and class), and whether anything is wider than the window.
FACTS_SCRIPT = """JSON.stringify({
  tables: [...document.querySelectorAll('table')].map(t => ({
    cls: t.className,
    rows: [...t.tBodies].flatMap(b => [...b.rows]).map(r => [...r.cells].map(c => c.textContent)),
    backgrounds: [...t.tBodies].flatMap(b => [...b.rows]).map(r => getComputedStyle(r.cells[0]).backgroundColor),
  })),
  charts: [...document.querySelectorAll('svg.chart')].map(s => {
    const t = s.querySelector('title');
    return t ? t.textContent : '';
  }),
  marks: [...document.querySelectorAll('svg.chart text[font-weight]')].map(t => ({
    text: t.textContent, fill: t.getAttribute('fill'),
  })),
  blocks: [...document.body.children].map(e => e.tagName.toLowerCase() + (e.className ? '.' + e.className : '')),
  scroll_width: document.documentElement.scrollWidth,
  client_width: document.documentElement.clientWidth,
  title: document.title,
  text: document.body.innerText,
})"""


class BrowserError(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """One headless Chromium with one page attached."""

    def __init__(self, chromium, scratch):
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
        self.log_path = os.path.join(scratch, "chromium.log")
        self.buffer = b""
        self.next_id = 0
        self.events = []
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Above the descriptors the child moves them to, so that moving one
        # cannot overwrite the other.
        high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
        high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def pipes_at_3_and_4():
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = [chromium, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--hide-scrollbars", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        try:
            with open(self.log_path, "wb") as log:
                self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                close_fds=False, preexec_fn=pipes_at_3_and_4,
                                                start_new_session=True)
        finally:
            os.close(high_r)
            os.close(high_w)
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            for domain in ("Page", "Network", "Runtime", "Log"):
                self.call(domain + ".enable", session=True)
        except BaseException:
            self.close()
            raise

    def send(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        try:
            os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        except BrokenPipeError:
            raise BrowserError("chromium ended: " + self.log_tail())
        return self.next_id

    def receive(self):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], TIMEOUT_S)
            if not ready:
                raise BrowserError("chromium did not answer in %d s" % TIMEOUT_S)
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise BrowserError("chromium ended: " + self.log_tail())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") != wanted:
                self.events.append(message)
                continue
            if "error" in message:
                raise BrowserError("%s: %s" % (method, message["error"]))
            return message["result"]

    def wait_for(self, method):
        while not any(e.get("method") == method for e in self.events):
            self.events.append(self.receive())

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=True)
        if "exceptionDetails" in result:
            raise BrowserError("page script failed: %s" % result["exceptionDetails"])
        return result["result"]["value"]

    def window(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=True)

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return "(no log)"

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.send("Browser.close")
                    self.process.wait(10)
                except (BrowserError, OSError, subprocess.TimeoutExpired):
                    pass
            if self.process.poll() is None:
                os.killpg(self.process.pid, 9)
                self.process.wait()
            else:
                # Helpers of the browser that outlived it are in its group.
                try:
                    os.killpg(self.process.pid, 9)
                except ProcessLookupError:
                    pass
        finally:
            os.close(self.to_browser)
            os.close(self.from_browser)
            shutil.rmtree(self.profile, ignore_errors=True)


def problems_of(events, page_url):
    """Network requests other than the page itself, and console errors."""
    found = []
    for e in events:
        method, params = e.get("method"), e.get("params", {})
        if method == "Network.requestWillBeSent" and params["request"]["url"] != page_url:
            found.append("request: " + params["request"]["url"])
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert", "warning"):
            found.append("console %s: %s" % (params["type"], [a.get("value") for a in params.get("args", [])]))
        elif method == "Runtime.exceptionThrown":
            found.append("exception: %s" % params.get("exceptionDetails", {}).get("text"))
        elif method == "Log.entryAdded" and params["entry"].get("level") in ("error", "warning"):
            found.append("log %s: %s" % (params["entry"]["level"], params["entry"].get("text")))
    return found


# A4 less the page's 12 mm margins, at the 96 px to the inch of CSS.
A4_PRINT_WIDTH_PX = int((210 - 2 * 12) / 25.4 * 96)


def look_at(chromium, page, scratch, screenshot_path, width=1280, height=900):
    """The facts of the page at width x height, its problems, and its width
    in print on A4; the screenshot is written to screenshot_path."""
    browser = Browser(chromium, scratch)
    try:
        url = "file://" + os.path.abspath(page)
        browser.window(width, height)
        browser.call("Page.navigate", {"url": url}, session=True)
        browser.wait_for("Page.loadEventFired")
        facts = json.loads(browser.evaluate(FACTS_SCRIPT))
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=True)
        with open(screenshot_path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        browser.call("Emulation.setEmulatedMedia", {"media": "print"}, session=True)
        browser.window(A4_PRINT_WIDTH_PX, height)
        facts["print_scroll_width"] = browser.evaluate("document.documentElement.scrollWidth")
        facts["problems"] = problems_of(browser.events, url)
        return facts
    finally:
        browser.close()
