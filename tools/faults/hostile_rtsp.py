#!/usr/bin/env python3
"""Hostile RTSP clients against lvbridge beside legitimate ones.

    hostile_rtsp.py --build DIR [--short] [--minutes M] [--hostile N] [--legit K]

Starts lvsim and lvbridge, then K ffmpeg clients that play the stream and N hostile connections
spread over the behaviours of a table (each from loopback addresses of its own), for the run's
length. Passes when the bridge stays up, every legitimate client plays without losing a frame
(no gap in the pictures' timestamps), a new legitimate client is still served at the end, the
bridge's resident memory stays under the bound and its descriptors bounded, every refusal has a
clear line, and no secret or raw control byte reaches its log. --short is CI's form (about a
minute, 100 hostile connections, 2 clients); the default is 5 minutes, 500 and 8.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from procs import LineReader, Sampler, Sim, wait_for  # noqa: E402

DEVICE_PASSWORD = "hostile-dev-Pw9"
CLIENT_PASSWORD = "hostile-cl-Pw7"
URI_PATH = "/dev1/1"


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def request(method, uri, cseq, headers=(), body=b""):
    head = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, uri, cseq)
    for h in headers:
        head += h + "\r\n"
    return head.encode() + b"\r\n" + body


# Each behaviour: one connection's worth of hostility, repeated by its worker until the end.
# It gets the socket, the URI and a stop event; it may close the socket.
def slowloris(s, uri, stop):
    data = request("DESCRIBE", uri, 1, ["X-Slow: " + "a" * 200])
    for b in data[:-2]:
        if stop.is_set():
            return
        s.send(bytes([b]))
        time.sleep(0.3)


def huge_length(s, uri, stop):
    s.send(request("SET_PARAMETER", uri, 1, ["Content-Length: 1073741824"]))
    chunk = b"x" * 65536
    for _ in range(200):
        if stop.is_set():
            return
        s.send(chunk)


def negative_length(s, uri, stop):
    s.send(request("SET_PARAMETER", uri, 1, ["Content-Length: -1073741824"]) + b"abc")
    s.recv(4096)


def header_flood(s, uri, stop):
    s.send(("OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n" % uri).encode())
    for i in range(10000):
        if stop.is_set():
            return
        s.send(("X-Header-%d: %s\r\n" % (i, "v" * 100)).encode())


def absurd_numbers(s, uri, stop):
    s.send(request("DESCRIBE", uri, 1, ["CSeq: 99999999999999999999999", "Content-Length: 1e9",
                                        "Session: " + "9" * 3000]))
    s.recv(4096)


def deep_nesting(s, uri, stop):
    body = b"[" * 4000 + b"]" * 4000
    s.send(request("SET_PARAMETER", uri, 1, ["Content-Length: %d" % len(body),
                                             "Content-Type: text/parameters"], body))
    s.recv(4096)


def escapes_in_names(s, uri, stop):
    s.send(request("DESCRIBE", uri, 1))
    s.recv(4096)
    # Terminal escapes and bytes that are not UTF-8 in the user name.
    auth = (b'Digest username="\x1b]0;owned\x07\x1b[2J\xff\xfe\xc0", realm="lvbridge", '
            b'nonce="00", uri="' + uri.encode() + b'", response="' + b"0" * 32 + b'"')
    s.send(b"DESCRIBE " + uri.encode() + b" RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " + auth +
           b"\r\n\r\n")
    s.recv(4096)


def wrong_passwords(s, uri, stop):
    s.send(request("DESCRIBE", uri, 1))
    answer = s.recv(4096).decode("latin-1")
    m = re.search(r'nonce="([^"]+)"', answer)
    if not m:
        return
    import hashlib
    ha1 = hashlib.md5(("viewer:lvbridge:guess%d" % random.randint(0, 1 << 30)).encode()).hexdigest()
    ha2 = hashlib.md5(("DESCRIBE:" + uri).encode()).hexdigest()
    resp = hashlib.md5(("%s:%s:%s" % (ha1, m.group(1), ha2)).encode()).hexdigest()
    s.send(request("DESCRIBE", uri, 2, ['Authorization: Digest username="viewer", realm="lvbridge", '
                                        'nonce="%s", uri="%s", response="%s"' % (m.group(1), uri, resp)]))
    s.recv(4096)


def never_reads(s, uri, stop):
    data = request("OPTIONS", uri, 1) * 64
    s.setblocking(False)
    for _ in range(1000):
        if stop.is_set():
            return
        try:
            s.send(data)
        except BlockingIOError:
            time.sleep(0.05)


def garbage(s, uri, stop):
    s.send(os.urandom(4096))


def media_before_auth(s, uri, stop):
    s.send(b"$\x00\xff\xff" + b"z" * 65535)


def silent(s, uri, stop):
    stop.wait(30)


def split_every_byte(s, uri, stop):
    """Not hostile as such: a request a byte at a time must be answered."""
    for b in request("OPTIONS", uri, 1):
        s.send(bytes([b]))
    answer = s.recv(4096)
    # Closed (pushed out by newer connections under the flood) is allowed; a wrong answer not.
    if answer and not answer.startswith(b"RTSP/1.0 200"):
        raise RuntimeError("a request split at every byte was answered %r" % answer[:40])


def flood(s, uri, stop):
    s.close()


BEHAVIOURS = [slowloris, huge_length, negative_length, header_flood, absurd_numbers, deep_nesting,
              escapes_in_names, wrong_passwords, never_reads, garbage, media_before_auth, silent,
              split_every_byte, flood]


class Worker(threading.Thread):
    def __init__(self, behaviour, port, uri, source, stop, errors):
        super().__init__(daemon=True)
        self.behaviour, self.port, self.uri, self.source = behaviour, port, uri, source
        self.stop, self.errors, self.connections = stop, errors, 0

    def run(self):
        while not self.stop.is_set():
            try:
                s = connect(self.port, self.source)
            except OSError:
                time.sleep(0.05)
                continue
            self.connections += 1
            try:
                self.behaviour(s, self.uri, self.stop)
                if self.behaviour is silent:
                    continue
            except RuntimeError as e:
                self.errors.append("%s: %s" % (self.behaviour.__name__, e))
            except OSError:
                pass  # closed by the bridge, as it should
            finally:
                s.close()


def ffmpeg_client(ffmpeg, url):
    return subprocess.Popen([ffmpeg, "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp",
                             "-i", url, "-an", "-f", "framemd5", "-"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def pts_of(lines):
    out = []
    for line in lines:
        if line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split(",")]
        if len(parts) >= 6:
            out.append(int(parts[2]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--minutes", type=float)
    ap.add_argument("--hostile", type=int)
    ap.add_argument("--legit", type=int)
    args = ap.parse_args()
    seconds = (args.minutes * 60) if args.minutes else (50 if args.short else 300)
    hostile = args.hostile or (100 if args.short else 500)
    legit = args.legit or (2 if args.short else 8)
    build = args.build
    lvsim = os.path.join(build, "tools", "lvsim", "lvsim")
    lvbridge = os.path.join(build, "tools", "lvbridge", "lvbridge")
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        print("hostile_rtsp: ffmpeg is missing")
        return 1
    sanitized = "LV_SANITIZE:STRING=address" in open(os.path.join(build, "CMakeCache.txt")).read()
    rss_limit_mb = 400 if sanitized else 100

    sim = Sim(lvsim, env=dict(os.environ, LIVEVIEW_DEFAULT_PASSWORD=DEVICE_PASSWORD)).start()
    work = tempfile.mkdtemp(prefix="lvhostile-")
    for name, text in (("dev.password", DEVICE_PASSWORD + "\n"),
                       ("clients", "viewer:%s\n" % CLIENT_PASSWORD)):
        fd = os.open(os.path.join(work, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
    config = os.path.join(work, "lvbridge.json")
    with open(config, "w") as f:
        json.dump({"clients_file": "clients",
                   "devices": [{"name": "dev1", "address": "127.0.0.1", "port": sim.port,
                                "user": "admin", "password_file": "dev.password",
                                "channels": [1]}]}, f)
    env = dict(os.environ)
    # A small quarantine: the sanitizer's own holding of freed blocks is not the bridge's memory.
    env["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=16:malloc_context_size=5"
    bridge = subprocess.Popen([lvbridge, "--config", config, "--listen", "127.0.0.1:0",
                               "--status-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0",
                               "--linger", "5"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env)
    out = LineReader(bridge.stdout)
    err = LineReader(bridge.stderr, keep=400000)
    line = out.wait(r"^listening rtsp=", 30)
    if line is None:
        print("hostile_rtsp: lvbridge did not start\n" + err.text()[-2000:])
        return 1
    port = int(re.search(r"rtsp=[\d.]+:(\d+)", line[2]).group(1))
    uri = "rtsp://127.0.0.1:%d%s" % (port, URI_PATH)
    url = "rtsp://viewer:%s@127.0.0.1:%d%s" % (CLIENT_PASSWORD, port, URI_PATH)
    failures = []

    clients = [ffmpeg_client(ffmpeg, url) for _ in range(legit)]
    readers = [LineReader(c.stdout, keep=100000) for c in clients]
    if not all(r.wait(r"^0,", 60) for r in readers):
        failures.append("a legitimate client got no picture before the hostile ones came")
    sampler = Sampler(bridge.pid, period=0.5)
    stop = threading.Event()
    errors = []
    workers = []
    for i in range(hostile):
        behaviour = BEHAVIOURS[i % len(BEHAVIOURS)]
        # Each behaviour from addresses of its own, a few connections an address.
        source = "127.0.%d.%d" % (10 + BEHAVIOURS.index(behaviour), 1 + (i // len(BEHAVIOURS)) % 8)
        workers.append(Worker(behaviour, port, uri, source, stop, errors))
    for w in workers:
        w.start()
    started = time.monotonic()
    while time.monotonic() - started < seconds and bridge.poll() is None:
        if any(c.poll() is not None for c in clients):
            break
        time.sleep(0.5)
    stop.set()
    for w in workers:
        w.join(10)
    samples = sampler.stop()

    if bridge.poll() is not None:
        failures.append("lvbridge ended (status %s)" % bridge.returncode)
    for i, c in enumerate(clients):
        if c.poll() is not None:
            failures.append("legitimate client %d ended: %s" % (i, c.stderr.read().decode()[-500:]))
    # A new legitimate client is served while the bridge was under attack.
    late = ffmpeg_client(ffmpeg, url)
    late_reader = LineReader(late.stdout)
    if late_reader.wait(r"^0,", 30) is None:
        failures.append("a new legitimate client got no picture after the attack")
    late.kill()
    late.wait(10)
    for i, (c, r) in enumerate(zip(clients, readers)):
        c.terminate()
        try:
            c.wait(10)
        except subprocess.TimeoutExpired:
            c.kill()
        pts = pts_of([text for _, text in r.lines])
        steps = [b - a for a, b in zip(pts, pts[1:])]
        if len(pts) < 10:
            failures.append("legitimate client %d got only %d pictures" % (i, len(pts)))
        elif steps and max(steps) > 2 * min(s for s in steps if s > 0):
            failures.append("legitimate client %d lost pictures: a timestamp step of %d where "
                            "the stream's is %d" % (i, max(steps), min(s for s in steps if s > 0)))
    bridge.terminate()
    try:
        bridge.wait(10)
    except subprocess.TimeoutExpired:
        failures.append("lvbridge did not end within 10 s of SIGTERM")
        bridge.kill()
    sim.kill()
    log = err.text()
    max_rss = max((s.rss_kb for s in samples), default=0) // 1024
    fds = [s.fds for s in samples if s.fds is not None]
    max_fds = max(fds, default=0)
    if max_rss >= rss_limit_mb:
        failures.append("resident memory reached %d MB (bound %d MB)" % (max_rss, rss_limit_mb))
    # Three a connection (the client's, and both ends of the server's own) at the cap of 256,
    # and the 64 the server may not have taken yet.
    if max_fds > 3 * 256 + 64 + 128:
        failures.append("descriptors reached %d" % max_fds)
    for secret in (DEVICE_PASSWORD, CLIENT_PASSWORD):
        if secret in log:
            failures.append("a password is in the log")
    if re.search(r"[\x00-\x08\x0b-\x1f\x7f]", log):
        failures.append("a raw control byte is in the log")
    if "-CRITICAL **" in log:
        failures.append("a library critical line is in the log")
    # Slow connections are closed by their time-out or, under a flood, pushed out before it.
    for reasons in (("body-too-large",), ("bad-content-length",), ("too-many-headers", "head-too-large", "header-too-long"),
                    ("request-timeout", "evicted-for-a-newer-client")):
        if not any("reason=" + r in log for r in reasons):
            failures.append("no refusal line with reason=%s" % " or ".join(reasons))
    failures.extend(sorted(set(errors)))
    connections = sum(w.connections for w in workers)
    print("hostile_rtsp: %d s, %d hostile workers (%d connections), %d clients; lvbridge rss max "
          "%d MB, fds max %d; %s" % (seconds, hostile, connections, legit, max_rss, max_fds,
                                     "ok" if not failures else "FAILED"))
    for f in failures:
        print("  " + f)
    shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
