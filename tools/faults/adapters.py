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

import os
import re
import signal
import subprocess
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


class Viewer:
    name = "viewer"
    kind = "longrun"
    off = ("OFF: the desktop viewer is not in this branch; needs '--view HOST:PORT' and "
           "'view=N state=...' lines on stderr (see adapters.py)")

    def __init__(self, build):
        self.path = os.path.join(build, "app", "liveview-viewer")

    def available(self):
        return self.off is None and os.access(self.path, os.X_OK), self.path

    def start(self, ports, env, seconds=None):
        cmd = [self.path]
        for port in ports if isinstance(ports, (list, tuple)) else [ports]:
            cmd += ["--view", "127.0.0.1:%d" % port]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        return LongRunRun(proc)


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
