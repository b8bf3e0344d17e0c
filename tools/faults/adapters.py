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


class Bridge:
    name = "lvbridge"
    kind = "longrun"
    off = ("OFF: lvbridge is not in this branch; needs '--device HOST:PORT', "
           "'listening rtsp://...' on stdout and 'view=N state=...' lines (see adapters.py)")

    def __init__(self, build):
        self.path = os.path.join(build, "tools", "lvbridge", "lvbridge")

    def available(self):
        return self.off is None and os.access(self.path, os.X_OK), self.path

    def start(self, ports, env, seconds=None):
        cmd = [self.path, "--listen", "127.0.0.1:0"]
        for port in ports if isinstance(ports, (list, tuple)) else [ports]:
            cmd += ["--device", "127.0.0.1:%d" % port]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        run = LongRunRun(proc)
        url = LineReader(proc.stdout).wait(r"^listening rtsp://", 20)
        run.url = url[2].split(" ", 1)[1] if url else None
        return run


def all_adapters(build):
    return [LvctlLive(build), Viewer(build), Bridge(build)]
