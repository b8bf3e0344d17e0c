"""A headless Chromium driven over the DevTools protocol through a pipe (Python's standard
library only): start it, open pages, evaluate expressions, answer HTTP authentication, take
screenshots."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return "/usr/bin/chromium" if os.path.exists("/usr/bin/chromium") else None


class Browser:
    def __init__(self, chromium=None, width=1280, height=800):
        self.profile = tempfile.mkdtemp(prefix="lvbrowser")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        args = [chromium or find_chromium(), "--headless", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--autoplay-policy=no-user-gesture-required", "--mute-audio",
                "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        # The pipe's ends are the child's descriptors 3 (commands in) and 4 (answers out).
        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=wire,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.inp = os.fdopen(from_browser_r, "rb", buffering=0)
        self.next_id = 0
        self.lock = threading.Lock()
        self.answers = {}
        self.events = []
        self.cond = threading.Condition(self.lock)
        self.credentials = None  # (user, password): how to answer an authentication request
        self.auth_answers = 0
        self.session = None
        self.target = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.errors = threading.Thread(target=self._drain_stderr, daemon=True)
        self.errors.start()

    def _drain_stderr(self):
        for _ in self.proc.stderr:
            pass

    def _read(self):
        buffer = b""
        while True:
            chunk = self.inp.read(65536)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("method") == "Fetch.authRequired":
                    self._answer_auth(message)
                    continue
                if message.get("method") == "Fetch.requestPaused":
                    self._send("Fetch.continueRequest",
                               {"requestId": message["params"]["requestId"]},
                               message.get("sessionId"), wait=False)
                    continue
                with self.cond:
                    if "id" in message:
                        self.answers[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.cond.notify_all()

    def _answer_auth(self, message):
        params = {"requestId": message["params"]["requestId"]}
        # Wrong credentials are given a few times (as a user retyping them), then given up.
        if self.credentials is not None and self.auth_answers < 3:
            self.auth_answers += 1
            params["authChallengeResponse"] = {"response": "ProvideCredentials",
                                               "username": self.credentials[0],
                                               "password": self.credentials[1]}
        else:
            params["authChallengeResponse"] = {"response": "CancelAuth"}
        self._send("Fetch.continueWithAuth", params, message.get("sessionId"), wait=False)

    def _send(self, method, params=None, session=None, wait=True, timeout=60):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.out.write(json.dumps(message).encode() + b"\0")
        if not wait:
            return None
        deadline = time.monotonic() + timeout
        with self.cond:
            while ident not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(method)
                self.cond.wait(left)
            answer = self.answers.pop(ident)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def call(self, method, params=None):
        return self._send(method, params, self.session)

    def open(self, url, credentials=None):
        """Opens url in a new tab and answers its authentication with credentials."""
        self.credentials = credentials
        self.auth_answers = 0
        if self.target is not None:
            # One page at a time: the last one's sessions end with it.
            self._send("Target.closeTarget", {"targetId": self.target})
        target = self._send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.target = target
        self.session = self._send("Target.attachToTarget",
                                  {"targetId": target, "flatten": True})["sessionId"]
        self.call("Fetch.enable", {"handleAuthRequests": True, "patterns": [{"urlPattern": "*"}]})
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.call("Page.navigate", {"url": url})

    def eval(self, expression, timeout=60):
        result = self._send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                 "awaitPromise": True}, self.session,
                            timeout=timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"])[:500])
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60, period=0.25):
        """Evaluates expression until it is truthy; its last value."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            try:
                value = self.eval(expression)
            except RuntimeError:
                value = None
            if value:
                return value
            time.sleep(period)
        return value

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self._send("Browser.close", wait=False)
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
