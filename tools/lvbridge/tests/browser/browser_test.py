#!/usr/bin/env python3
"""lvbridge's page in a real browser (Debian's chromium, headless, over the DevTools pipe):
two lvsim devices play in a 2x2 grid over WebRTC (frame counts rise, the pictures carry the
device's timecode in order), the main stream plays alone, an H.265 device shows why it cannot
play, a killed device is marked lost and comes back, a wrong password gets no stream, and a page
from another origin is refused.

usage: browser_test.py --lvbridge PATH --lvsim PATH [--screenshots DIR] [--lsan-suppressions FILE]"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

ARGS = None
USER = "viewer"
PASSWORD = "Pa55-word"
HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "timecode.js")) as f:
    TIMECODE_JS = f.read()


class Child:
    """A program with its output lines collected; wait_line() waits for one."""

    def __init__(self, argv, env=None):
        self.lines = []
        self.errors = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env, text=True)
        for stream, sink in ((self.proc.stdout, self.lines), (self.proc.stderr, self.errors)):
            threading.Thread(target=self._read, args=(stream, sink), daemon=True).start()

    def _read(self, stream, sink):
        for line in stream:
            with self.cond:
                sink.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, needle, timeout=30, errors=False):
        sink = self.errors if errors else self.lines
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in sink:
                    if needle in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def report(bridge):
    """The end of lvbridge's stderr, from a sanitizer's report on when there is one."""
    lines = bridge.child.errors
    start = next((i for i, line in enumerate(lines) if "ERROR: " in line), max(0, len(lines) - 30))
    return "\n".join(lines[start:start + 200])


def start_sim(extra, port=0):
    sim = Child([ARGS.lvsim, "--listen", "127.0.0.1:%d" % port, "--timecode"] + extra)
    line = sim.wait_line("listening")
    if line is None:
        raise RuntimeError("lvsim did not start: %s" % sim.errors)
    sim.port = int(line.rsplit(":", 1)[1])
    return sim


def write_secret(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)


class Bridge:
    def __init__(self, devices):
        self.dir = tempfile.mkdtemp(prefix="lvbrowser-bridge")
        write_secret(os.path.join(self.dir, "clients"), "%s:%s\n" % (USER, PASSWORD))
        write_secret(os.path.join(self.dir, "cam.password"), "kelpo\n")
        config = {"auth": "digest", "clients_file": "clients",
                  "devices": [{"name": d[0], "address": "127.0.0.1", "port": d[1],
                               "password_file": "cam.password", "channels": d[2],
                               "browser_transcode": len(d) > 3 and d[3]}
                              for d in devices]}
        path = os.path.join(self.dir, "lvbridge.json")
        with open(path, "w") as f:
            json.dump(config, f)
        env = dict(os.environ)
        # As the C++ fixture runs it: GLib's own allocations that live to the end are known.
        if ARGS.lsan_suppressions:
            env["LSAN_OPTIONS"] = "suppressions=" + ARGS.lsan_suppressions
        env["ASAN_OPTIONS"] = "detect_leaks=1:fast_unwind_on_malloc=0"
        self.child = Child([ARGS.lvbridge, "--config", path, "--listen", "127.0.0.1:0",
                            "--status-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0",
                            "--linger", "1"], env)
        line = self.child.wait_line("listening rtsp=")
        if line is None:
            raise RuntimeError("lvbridge did not start: %s" % self.child.errors)
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        self.status_at = fields["status"]
        self.http = "http://" + fields["http"]

    def status(self):
        out = subprocess.run([ARGS.lvbridge, "--status", "--status-listen", self.status_at],
                             capture_output=True, text=True, timeout=30).stdout
        return json.loads(out)

    def stream(self, path):
        return next(s for s in self.status()["streams"] if s["path"] == path)

    def stop(self):
        return self.child.stop()


TILES = ("JSON.stringify([...document.querySelectorAll('.tile')].map(t => ({path: t.dataset.path,"
         " state: t.dataset.state, text: t.querySelector('.overlay').textContent,"
         " frames: t.querySelector('video').getVideoPlaybackQuality().totalVideoFrames,"
         " width: t.querySelector('video').videoWidth, height: t.querySelector('video').videoHeight})))")


def tiles(browser):
    value = browser.eval(TILES)
    return json.loads(value) if value else []


def wait_tiles(browser, predicate, timeout=60):
    deadline = time.monotonic() + timeout
    last = []
    while time.monotonic() < deadline:
        try:
            last = tiles(browser)
        except RuntimeError:
            last = []
        if last and predicate(last):
            return last
        time.sleep(0.25)
    return last


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sims = {"a": start_sim(["--size", "640x360", "--sub-size", "320x180", "--bitrate", "1M",
                                    "--audio"]),
                    "b": start_sim(["--size", "640x360", "--sub-size", "320x180", "--bitrate", "1M"])}
        cls.bridge = Bridge([("a", cls.sims["a"].port, [1, 2]), ("b", cls.sims["b"].port, [1, 2])])
        cls.browser = cdp.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        code = cls.bridge.stop()
        for sim in cls.sims.values():
            sim.stop()
        if code != 0:
            raise AssertionError("lvbridge ended with %s:\n%s" % (code, report(cls.bridge)))

    def open(self, query, credentials=(USER, PASSWORD), base=None):
        self.browser.open((base or self.bridge.http) + "/" + query, credentials)

    def test_1_grid_plays_both_devices(self):
        self.open("?layout=4")
        shown = wait_tiles(self.browser, lambda t: len(t) == 4 and all(x["state"] == "live" for x in t))
        self.assertEqual([t["path"] for t in shown], ["/a/1/sub", "/a/2/sub", "/b/1/sub", "/b/2/sub"])
        self.assertTrue(all(t["state"] == "live" for t in shown),
                        (shown, self.bridge.child.errors[-30:]))
        # The sub streams, at their own size; the counts go on rising.
        self.assertTrue(all((t["width"], t["height"]) == (320, 180) for t in shown), shown)
        later = wait_tiles(self.browser, lambda t: all(
            x["frames"] >= y["frames"] + 25 for x, y in zip(t, shown)))
        for before, after in zip(shown, later):
            self.assertGreaterEqual(after["frames"], before["frames"] + 25, (before, after))
        # Each stream is one device login, however the page came to it.
        for path in ("/a/1/sub", "/b/2/sub"):
            entry = self.bridge.stream(path)
            self.assertEqual(entry["logins"], 1, entry)
            self.assertEqual(entry["webrtc_clients"], 1, entry)
        self.browser.eval(TIMECODE_JS)
        samples = self.browser.eval(
            "lvMeasureDelay(document.querySelector('.tile video'), 25)", timeout=60)
        frames = [s["frame"] for s in samples]
        # The device's own pictures, in its order (a frame may be skipped, none repeats).
        self.assertEqual(len(frames), 25, samples)
        self.assertTrue(all(b > a for a, b in zip(frames, frames[1:])), frames)
        if ARGS.screenshots:
            self.browser.screenshot(os.path.join(ARGS.screenshots, "lvbridge-web-2x2.png"))

    def test_2_main_stream_alone_and_its_delay(self):
        self.open("?layout=1")
        shown = wait_tiles(self.browser, lambda t: len(t) == 1 and t[0]["state"] == "live")
        self.assertEqual(shown[0]["path"], "/a/1", shown)
        self.assertEqual((shown[0]["width"], shown[0]["height"]), (640, 360), shown)
        self.browser.eval(TIMECODE_JS)
        samples = self.browser.eval(
            "lvMeasureDelay(document.querySelector('.tile video'), 100)", timeout=90)
        delays = sorted(s["delayMs"] for s in samples)
        median = statistics.median(delays)
        # Reported, not judged here: the delay target is the bench's (bench/lvbridge_web.py).
        print("glass-to-glass over WebRTC: median %.0f ms, 90th percentile %.0f ms over %d frames"
              % (median, delays[int(len(delays) * 0.9)], len(delays)), file=sys.stderr)
        self.assertEqual(len(delays), 100)
        # The sound track came with the picture (device a sends A-law).
        tracks = self.browser.eval(
            "document.querySelector('.tile video').srcObject.getTracks().map(t => t.kind).sort().join()")
        self.assertEqual(tracks, "audio,video")
        if ARGS.screenshots:
            self.browser.screenshot(os.path.join(ARGS.screenshots, "lvbridge-web-1.png"))

    def test_2b_media_source_plays_and_its_delay(self):
        self.open("?layout=4&transport=mse")
        shown = wait_tiles(self.browser, lambda t: len(t) == 4 and all(x["state"] == "live" for x in t))
        self.assertTrue(all(t["state"] == "live" for t in shown),
                        (shown, self.bridge.child.errors[-30:]))
        self.assertEqual(self.bridge.stream("/a/2/sub")["mse_clients"], 1)
        self.browser.eval(TIMECODE_JS)
        samples = self.browser.eval(
            "lvMeasureDelay(document.querySelector('.tile video'), 50)", timeout=90)
        frames = [s["frame"] for s in samples]
        self.assertTrue(all(b > a for a, b in zip(frames, frames[1:])), frames)
        delays = sorted(s["delayMs"] for s in samples)
        print("glass-to-glass over MSE: median %.0f ms, 90th percentile %.0f ms over %d frames"
              % (statistics.median(delays), delays[int(len(delays) * 0.9)], len(delays)),
              file=sys.stderr)

    def test_3_killed_device_is_lost_then_back(self):
        self.open("?layout=4")
        wait_tiles(self.browser, lambda t: len(t) == 4 and all(x["state"] == "live" for x in t))
        sim = self.sims["b"]
        port = sim.port
        sim.stop()
        shown = wait_tiles(self.browser, lambda t: all(
            x["state"] == "lost" for x in t if x["path"].startswith("/b/")))
        for t in shown:
            if t["path"].startswith("/b/"):
                self.assertEqual(t["state"], "lost", shown)
                self.assertIn("reconnecting", t["text"])
            else:
                self.assertEqual(t["state"], "live", shown)
        if ARGS.screenshots:
            self.browser.screenshot(os.path.join(ARGS.screenshots, "lvbridge-web-lost.png"))
        self.sims["b"] = start_sim(["--size", "640x360", "--sub-size", "320x180", "--bitrate", "1M"],
                                   port)
        back = wait_tiles(self.browser, lambda t: all(x["state"] == "live" for x in t), timeout=90)
        self.assertTrue(all(x["state"] == "live" for x in back), back)

    def test_4_wrong_password_gets_no_stream(self):
        sessions_before = sum(s["webrtc_clients"] for s in self.bridge.status()["streams"])
        logins_before = self.bridge.stream("/b/1")["logins"]
        fresh = cdp.Browser()
        try:
            fresh.open(self.bridge.http + "/?layout=4", (USER, "not-" + PASSWORD))
            self.assertIsNotNone(self.bridge.child.wait_line("reason=wrong-credentials", errors=True))
            self.assertEqual(fresh.wait_for("document.readyState === 'complete' && "
                                            "document.querySelectorAll('.tile').length === 0 && "
                                            "'none'", 30), "none")
        finally:
            fresh.close()
        self.assertLessEqual(sum(s["webrtc_clients"] for s in self.bridge.status()["streams"]),
                             sessions_before)
        self.assertEqual(self.bridge.stream("/b/1")["logins"], logins_before)

    def test_5_foreign_origin_is_refused(self):
        target = self.bridge.http

        class Page(BaseHTTPRequestHandler):
            def do_GET(self):
                body = ("<!doctype html><script>window.result = fetch('%s/whep/a/1', {method: "
                        "'POST', credentials: 'include', headers: {'Content-Type': "
                        "'application/sdp'}, body: 'v=0'}).then(r => r.status, e => 'refused');"
                        "</script>" % target).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            refused_before = self.bridge.status()["http"]["refused_origin"]
            self.open("", base="http://127.0.0.1:%d" % server.server_address[1])
            self.assertEqual(self.browser.wait_for("window.result", 30), "refused")
            self.assertIsNotNone(self.bridge.child.wait_line("reason=foreign-origin", errors=True))
            self.assertGreater(self.bridge.status()["http"]["refused_origin"], refused_before)
        finally:
            server.shutdown()


class H265Test(unittest.TestCase):
    def test_h265_device_says_why(self):
        sim = start_sim(["--codec", "h265", "--size", "640x360"])
        bridge = Bridge([("hevc", sim.port, [1])])
        browser = cdp.Browser()
        try:
            browser.open(bridge.http + "/?layout=1", (USER, PASSWORD))
            shown = wait_tiles(browser, lambda t: len(t) == 1 and t[0]["state"] == "refused")
            self.assertEqual(shown[0]["state"], "refused", shown)
            self.assertIn("H.265", shown[0]["text"])
            # The sub stream was tried as well before the tile gave its reason.
            self.assertEqual(shown[0]["path"], "/hevc/1/sub", shown)
            if ARGS.screenshots:
                browser.screenshot(os.path.join(ARGS.screenshots, "lvbridge-web-h265.png"))
        finally:
            browser.close()
            code = bridge.stop()
            sim.stop()
        self.assertEqual(code, 0, report(bridge))

    def test_h265_device_transcoded_for_the_browser(self):
        sim = start_sim(["--codec", "h265", "--size", "1280x720", "--bitrate", "2M"])
        bridge = Bridge([("hevc", sim.port, [1], True)])
        browser = cdp.Browser()
        try:
            browser.open(bridge.http + "/?layout=1", (USER, PASSWORD))
            shown = wait_tiles(browser, lambda t: len(t) == 1 and t[0]["state"] == "live", 90)
            self.assertEqual(shown[0]["path"], "/hevc/1/h264", shown)
            self.assertEqual(shown[0]["state"], "live", (shown, report(bridge)))
            # Halved to fit 640 wide.
            self.assertEqual((shown[0]["width"], shown[0]["height"]), (640, 360), shown)
            later = wait_tiles(browser, lambda t: t[0]["frames"] >= shown[0]["frames"] + 25, 90)
            self.assertGreaterEqual(later[0]["frames"], shown[0]["frames"] + 25, later)
            browser.eval(TIMECODE_JS)
            # The device's picture, halved: its timecode (blocks of 16 at 1280 wide, 8 now) reads.
            code = browser.eval(
                "JSON.stringify(lvReadTimecode(document.querySelector('.tile video'), 8))")
            if ARGS.screenshots:
                browser.screenshot(os.path.join(ARGS.screenshots, "lvbridge-web-transcoded.png"))
            self.assertIn("frame", code or "", code)
            entry = bridge.stream("/hevc/1")["transcoded"]
            self.assertEqual(entry["webrtc_clients"], 1, entry)
            print("transcoded H.265 1280x720 -> H.264 640x360: %.1f ms of processor time per "
                  "frame, %d frames" % (entry["cpu_ms_per_frame"], entry["frames_out"]),
                  file=sys.stderr)
        finally:
            browser.close()
            code = bridge.stop()
            sim.stop()
        self.assertEqual(code, 0, report(bridge))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lvbridge", required=True)
    parser.add_argument("--lvsim", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--lsan-suppressions", help="the sanitizer suppressions lvbridge runs with")
    ARGS, rest = parser.parse_known_args()
    if cdp.find_chromium() is None:
        print("chromium is not installed (scripts/bootstrap.sh installs it)", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
