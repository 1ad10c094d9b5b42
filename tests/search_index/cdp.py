"""A headless Chromium driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: commands on descriptor 3, replies on 4, each a
JSON text ended by a NUL byte), with Python's standard library only."""

import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


class Browser:
    """One Chromium process with one page; collects the page's console
    errors, uncaught exceptions and blocked requests in self.problems."""

    def __init__(self, binary="/usr/bin/chromium"):
        self.profile = tempfile.mkdtemp(prefix="search-chromium-")
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def plumbing():
            # Moved out of the way first, so that neither lands on the other's target.
            commands = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            replies = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen([binary] + flags + ["about:blank"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=plumbing,
                                        pass_fds=(3, 4))
        os.close(to_child_r)
        os.close(from_child_w)
        self.next_id = 0
        self.pending = b""
        self.problems = []
        self.requests = []  # URLs the page asked for, in order
        self.session = None
        page = None
        deadline = time.time() + 30
        while page is None and time.time() < deadline:
            targets = self.call("Target.getTargets")["targetInfos"]
            page = next((t for t in targets if t["type"] == "page"), None)
            if page is None:
                time.sleep(0.1)
        if page is None:
            raise RuntimeError("Chromium shows no page")
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True})["sessionId"]
        for domain in ("Runtime.enable", "Log.enable", "Page.enable", "Network.enable"):
            self.call(domain)

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_child, data):]

    def _receive(self, timeout):
        while b"\0" not in self.pending:
            ready, _, _ = select.select([self.from_child], [], [], timeout)
            if not ready:
                raise TimeoutError("Chromium does not answer")
            chunk = os.read(self.from_child, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium has ended")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def _note(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        elif method == "Runtime.exceptionThrown":
            self.problems.append("exception: " + json.dumps(params["exceptionDetails"]))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
            self.problems.append("console: " + json.dumps(params.get("args")))
        elif method == "Log.entryAdded" and params["entry"].get("level") in ("error", "warning"):
            self.problems.append("log: " + params["entry"].get("text", ""))

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        self._send(message)
        while True:
            reply = self._receive(timeout)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self._note(reply)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("evaluation failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url, ready, timeout=60):
        """Navigates to url and waits until the expression ready is true on it;
        self.requests then holds what this page asked for."""
        self.requests = []
        self.call("Page.navigate", {"url": url})
        self.open_wait("document.URL === %s && !!(%s)" % (json.dumps(url), ready), timeout, url)

    def open_wait(self, check, timeout=60, url=""):
        """Waits until the expression check is true on the page."""
        deadline = time.time() + timeout
        while True:
            try:
                if self.evaluate(check):
                    return
            except RuntimeError:
                pass  # the old document went away while it was asked
            if time.time() > deadline:
                raise TimeoutError("the page does not get ready: " + url)
            time.sleep(0.005)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_child)
        os.close(self.from_child)
        shutil.rmtree(self.profile, ignore_errors=True)
