"""Program adapters: how the fault matrix and the soak start a program against a device address
and read its state.

Two kinds:
- "oneshot" (lvctl live): logs in, streams, ends. Its state is its exit status and its stderr.
  A fault must end it with the documented status and message; recovery is a new run.
- "longrun" (the viewer, lvbridge): stays up. Its state is what it shows: a status line it
  prints, or what an RTSP client receives. A fault must show as a state, the program must come
  back to streaming by itself once the device is back, and /proc before/after must not grow.

An adapter that is switched off says why in `off`; the matrix lists it as not run.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.request

from procs import LineReader, Sampler, wait_for


class Run:
    """One started program."""

    def __init__(self, proc, sample_period=0.1):
        self.proc = proc
        self.started = time.monotonic()
        self.err = LineReader(proc.stderr)
        self.sampler = Sampler(proc.pid, sample_period)
        self.ended = None

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        if self.proc.poll() is None:
            return True
        if self.ended is None:
            self.ended = time.monotonic()
        return False

    def wait_exit(self, timeout):
        """The exit status, or None when it is still running at the deadline."""
        if wait_for(lambda: not self.running(), timeout):
            self.sampler.stop()
            self.err.join()
            return self.proc.returncode
        return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)
        self.sampler.stop()

    def stop(self, timeout=15):
        """SIGTERM (the programs' stop signal), wait; SIGKILL at the deadline. The status."""
        if self.proc.poll() is None:
            self.proc.terminate()
        rc = self.wait_exit(timeout)
        if rc is None:
            self.kill()
            return None
        return rc

    def messages(self):
        return self.err.text()


class LvctlLive:
    name = "lvctl live"
    kind = "oneshot"
    off = None

    def __init__(self, build):
        self.path = os.path.join(build, "tools", "lvctl", "lvctl")

    def available(self):
        return os.access(self.path, os.X_OK), self.path

    def start(self, port, env, seconds=None, output=os.devnull):
        cmd = [self.path, "live", "127.0.0.1", "--port", str(port), "--output", output]
        if seconds:
            cmd += ["--seconds", "%g" % seconds]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        return Run(proc)

    @staticmethod
    def streamed_bytes(run):
        m = re.search(r"^received (\d+) bytes", run.messages(), re.M)
        return int(m.group(1)) if m else None


# The long-running programs. What they need to give, so that the adapters below can be
# switched on (set `off = None`):
#
# Viewer: a program path, an option to open N views on HOST:PORT without the dialog
# ("--view 127.0.0.1:PORT", repeatable), and one status line per change on stderr:
#     view=N state=connecting|streaming|lost|refused|failed[ reason=TEXT]
# written when the view's on-screen state changes (the same words as on screen).
# lvbridge: a program path, "--device 127.0.0.1:PORT" and "--listen 127.0.0.1:0", a first
# stdout line "listening rtsp://127.0.0.1:PORT/PATH", and the state lines above per device.
# An RTSP client (ffmpeg -rtsp_transport tcp -i URL -f null -progress pipe:1) tells whether
# pictures flow: its frame= count rises.

VIEW_STATE = re.compile(r"\bview=(\d+) state=(\w+)")


class LongRunRun(Run):
    def state(self, view=1):
        last = None
        for line in self.messages().splitlines():
            m = VIEW_STATE.search(line)
            if m and int(m.group(1)) == view:
                last = m.group(2)
        return last

    def wait_state(self, pattern, timeout, view=1):
        """The time the view's state first matched `pattern` from now on, or None."""
        rx = re.compile(pattern)
        start = len(self.err.lines)
        deadline = time.monotonic() + timeout
        i = start
        while time.monotonic() < deadline:
            hit = self.err.wait(r"\bview=%d state=" % view, deadline - time.monotonic(), i)
            if hit is None:
                return None
            i = hit[0] + 1
            m = VIEW_STATE.search(hit[2])
            if m and rx.fullmatch(m.group(2)):
                return hit[1]
        return None


class StatsWatcher:
    """Reads the viewer's --stats file every 50 ms: each tile's state changes with the time they
    were first seen (so a time is good to the file's 100 ms rewrite), and when the file last
    changed (the window's event loop writes it: a file that stops changing is a hung loop)."""

    LINE = re.compile(r"^tile=(\d+) .*\bstate=(\w+)")

    def __init__(self, path):
        self.path = path
        self.changes = []  # (time, tile, state)
        self.last_update = None
        self._states = {}
        self._ino = None
        self._cond = threading.Condition()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                st = os.stat(self.path)
                key = (st.st_ino, st.st_mtime_ns)
                if key != self._ino:
                    self._ino = key
                    with open(self.path) as f:
                        text = f.read(65536)
                    now = time.monotonic()
                    with self._cond:
                        self.last_update = now
                        for line in text.splitlines():
                            m = self.LINE.match(line)
                            if m and self._states.get(int(m.group(1))) != m.group(2):
                                self._states[int(m.group(1))] = m.group(2)
                                self.changes.append((now, int(m.group(1)), m.group(2)))
                        self._cond.notify_all()
            except (FileNotFoundError, OSError, ValueError):
                pass
            self._stop.wait(0.05)

    def state(self, tile=0):
        with self._cond:
            return self._states.get(tile)

    def wait_state(self, pattern, timeout, tile=0, since=0.0):
        """The time tile's state first matched `pattern` at or after `since`, or None. A state
        held from before `since` counts at `since`."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                held = None
                for t, n, st in self.changes:
                    if n != tile:
                        continue
                    if t < since:
                        held = st
                    elif rx.fullmatch(st):
                        return t
                if held is not None and rx.fullmatch(held) and not any(
                        n == tile and t >= since for t, n, _ in self.changes):
                    return since
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(min(left, 0.2))

    def states_between(self, t0, t1, tile=0):
        with self._cond:
            return [st for t, n, st in self.changes if n == tile and t0 <= t <= t1]

    def stop(self):
        self._stop.set()
        self._thread.join(2)


class ViewerRun(Run):
    def __init__(self, proc, stats_path, workdir):
        super().__init__(proc)
        self.stats = StatsWatcher(stats_path)
        self.workdir = workdir

    def answering(self, within=1.0):
        """The event loop still rewrites the stats file (it did within `within` s)."""
        deadline = time.monotonic() + within + 0.5
        while time.monotonic() < deadline:
            last = self.stats.last_update
            if last is not None and time.monotonic() - last <= within:
                return True
            time.sleep(0.05)
        return False

    def cleanup(self):
        self.stats.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


class Viewer:
    name = "viewer"
    kind = "longrun"
    off = None

    def __init__(self, build):
        self.path = os.path.join(build, "app", "liveview")
        self.display = None  # set by the caller once its Xvfb runs

    def available(self):
        return os.access(self.path, os.X_OK), self.path

    def start(self, ports, env, seconds=None):
        """The viewer with one tile per port (device devN, channel 1), its own configuration
        and runtime folders, on the caller's X display."""
        ports = list(ports) if isinstance(ports, (list, tuple)) else [ports]
        work = tempfile.mkdtemp(prefix="lvfaults-viewer-")
        conf = os.path.join(work, "config")
        run_dir = os.path.join(work, "run")
        os.makedirs(conf, mode=0o700)
        os.makedirs(run_dir, mode=0o700)
        devices = [{"name": "dev%d" % (i + 1), "host": "127.0.0.1", "port": p,
                    "user": "admin", "channels": 1} for i, p in enumerate(ports)]
        with open(os.path.join(conf, "devices.json"), "w") as f:
            json.dump({"devices": devices}, f)
        stats = os.path.join(work, "stats.txt")
        layout = 1 if len(ports) == 1 else 4 if len(ports) <= 4 else 9 if len(ports) <= 9 else 16
        cmd = [self.path, "--config-dir", conf, "--layout", str(layout),
               "--view", ",".join("dev%d:1" % (i + 1) for i in range(len(ports))),
               "--stats", stats]
        env = dict(env)
        env.update({"DISPLAY": self.display or env.get("DISPLAY", ""), "QT_QPA_PLATFORM": "xcb",
                    "XDG_RUNTIME_DIR": run_dir, "XDG_CONFIG_HOME": conf,
                    "XDG_DATA_HOME": work})
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        return ViewerRun(proc, stats, work)


class BridgeStatusWatcher(StatsWatcher):
    """Polls lvbridge's status endpoint every 100 ms, in the viewer watcher's terms, for its one
    stream (tile 0): streaming with frames arriving is live, streaming without a new frame for
    2 s is stalled, reconnecting is lost. `last_update` is the last time the endpoint answered
    (a server that stops answering is a hung server)."""

    STALL_S = 2.0

    def __init__(self, url):
        self.url = url
        self._frames = None
        self._frames_at = None
        super().__init__(None)

    def _state_of(self, stream, now):
        frames = stream.get("frames_in", 0)
        if frames != self._frames:
            self._frames, self._frames_at = frames, now
        state = stream.get("state")
        if state == "streaming":
            fresh = self._frames_at is not None and now - self._frames_at < self.STALL_S
            return "live" if fresh and frames > 0 else "stalled"
        return {"reconnecting": "lost"}.get(state, state or "-")

    def _run(self):
        while not self._stop.is_set():
            try:
                with urllib.request.urlopen(self.url, timeout=2) as answer:
                    report = json.loads(answer.read(1 << 20))
                now = time.monotonic()
                streams = report.get("streams") or [{}]
                state = self._state_of(streams[0], now)
                with self._cond:
                    self.last_update = now
                    if self._states.get(0) != state:
                        self._states[0] = state
                        self.changes.append((now, 0, state))
                    self._cond.notify_all()
            except (OSError, ValueError):
                pass
            self._stop.wait(0.1)


class BridgeRun(ViewerRun):
    """lvbridge with one RTSP client on its one stream. The client is started again whenever
    it ends, as an NVR would, so the bridge always has someone asking for the stream."""

    def __init__(self, proc, status_url, rtsp_url, ffmpeg, workdir):
        Run.__init__(self, proc)
        self.stats = BridgeStatusWatcher(status_url)
        self.workdir = workdir
        self.rtsp_url = rtsp_url
        self._ffmpeg = ffmpeg
        self._client = None
        self._client_stop = threading.Event()
        self._client_thread = threading.Thread(target=self._keep_client, daemon=True)
        self._client_thread.start()

    def _keep_client(self):
        while not self._client_stop.is_set():
            self._client = subprocess.Popen(
                [self._ffmpeg, "-nostdin", "-v", "error", "-rtsp_transport", "tcp",
                 "-i", self.rtsp_url, "-f", "null", "-"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while self._client.poll() is None and not self._client_stop.is_set():
                self._client_stop.wait(0.1)
            if self._client.poll() is None:
                self._client.terminate()
                try:
                    self._client.wait(5)
                except subprocess.TimeoutExpired:
                    self._client.kill()
                    self._client.wait(5)
            self._client_stop.wait(0.5)

    def cleanup(self):
        self._client_stop.set()
        self._client_thread.join(10)
        super().cleanup()


class Bridge:
    name = "lvbridge"
    kind = "longrun"
    off = None
    PASSWORD = "kelpo"  # lvsim's default account, the shipped DefaultPassword

    def __init__(self, build):
        self.path = os.path.join(build, "tools", "lvbridge", "lvbridge")
        self.ffmpeg = shutil.which("ffmpeg")
        self.lsan = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(__file__)))), "scripts", "lsan.supp")

    def available(self):
        if self.ffmpeg is None:
            return False, "ffmpeg (the RTSP client)"
        return os.access(self.path, os.X_OK), self.path

    def start(self, ports, env, seconds=None):
        """lvbridge serving channel 1 of the device at the port as /dev1/1, its status on a
        port of its own, and one RTSP client (basic authentication) on that stream."""
        port = ports[0] if isinstance(ports, (list, tuple)) else ports
        work = tempfile.mkdtemp(prefix="lvfaults-bridge-")
        for name, text in (("dev.password", self.PASSWORD + "\n"), ("clients", "nvr:faults-only\n")):
            fd = os.open(os.path.join(work, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)
        config = os.path.join(work, "lvbridge.json")
        with open(config, "w") as f:
            json.dump({"auth": "basic", "clients_file": "clients",
                       "devices": [{"name": "dev1", "address": "127.0.0.1", "port": port,
                                    "user": "admin", "password_file": "dev.password",
                                    "channels": [1]}]}, f)
        env = dict(env)
        # GLib's loader keeps one block for the process's life; the slow unwinder finds the
        # frame the suppression names.
        env["LSAN_OPTIONS"] = "suppressions=" + self.lsan
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "detect_leaks=1") + ":fast_unwind_on_malloc=0"
        cmd = [self.path, "--config", config, "--listen", "127.0.0.1:0",
               "--status-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0", "--linger", "5"]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        out = LineReader(proc.stdout)
        line = out.wait(r"^listening rtsp=", 30)
        if line is None:
            proc.kill()
            proc.wait(10)
            raise RuntimeError("lvbridge did not start")
        m = re.search(r"rtsp=([\d.]+):(\d+) status=([\d.]+):(\d+)", line[2])
        rtsp = "rtsp://nvr:faults-only@%s:%s/dev1/1" % (m.group(1), m.group(2))
        status = "http://%s:%s/status" % (m.group(3), m.group(4))
        return BridgeRun(proc, status, rtsp, self.ffmpeg, work)


def all_adapters(build):
    return [LvctlLive(build), Viewer(build), Bridge(build)]
