"""Real processes for the fault matrix and the soak: lvsim, the fault proxy, /proc samples."""

import os
import re
import signal
import select
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(predicate, timeout, step=0.02):
    """Polls until predicate() is true or the deadline passes; answers its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sample:
    __slots__ = ("t", "rss_kb", "fds", "threads")

    def __init__(self, t, rss_kb, fds, threads):
        self.t, self.rss_kb, self.fds, self.threads = t, rss_kb, fds, threads


def sample(pid):
    """RSS (kB), open descriptors and threads of a live process from /proc, or None."""
    try:
        rss = threads = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        try:
            fds = len(os.listdir("/proc/%d/fd" % pid))
        except PermissionError:
            # A program that made itself non-dumpable shows its fd folder to root only.
            fds = None
        return Sample(time.monotonic(), rss, fds, threads)
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


class Sampler:
    """Samples a process every `period` seconds in a thread until it ends or stop()."""

    def __init__(self, pid, period=0.1):
        self.pid = pid
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(period,), daemon=True)
        self._thread.start()

    def _run(self, period):
        while not self._stop.is_set():
            s = sample(self.pid)
            if s is None:
                break
            self.samples.append(s)
            self._stop.wait(period)

    def stop(self):
        self._stop.set()
        self._thread.join(2)
        return self.samples


class LineReader:
    """Collects a pipe's lines in a thread; lines can be waited for with a deadline."""

    def __init__(self, stream, keep=20000):
        self.lines = []
        self._keep = keep
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.lines.append((time.monotonic(), line))
                if len(self.lines) > self._keep:
                    del self.lines[: len(self.lines) - self._keep]
                self._cond.notify_all()
        stream.close()

    def wait(self, pattern, timeout, start=0):
        """The first line from index `start` matching `pattern`: (index, time, line) or None."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(self.lines):
                    if rx.search(self.lines[i][1]):
                        return i, self.lines[i][0], self.lines[i][1]
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def count(self, pattern):
        rx = re.compile(pattern)
        with self._cond:
            return sum(1 for _, line in self.lines if rx.search(line))

    def text(self):
        with self._cond:
            return "\n".join(line for _, line in self.lines)

    def join(self, timeout=2):
        self._thread.join(timeout)


class Sim:
    """One lvsim process listening on loopback (port 0: the system picks one, kept on restart)."""

    def __init__(self, lvsim, args=(), port=0, env=None):
        self.lvsim = lvsim
        self.args = list(args)
        self.port = port
        self.env = env
        self.proc = None
        self.err = None

    def start(self, timeout=20):
        cmd = [self.lvsim, "--listen", "127.0.0.1:%d" % self.port] + self.args
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.env)
        self.err = LineReader(self.proc.stderr)
        out = LineReader(self.proc.stdout)
        found = out.wait(r"^listening 127\.0\.0\.1:\d+$", timeout)
        if found is None:
            self.kill()
            raise RuntimeError("lvsim did not start: %s\n%s" % (cmd, self.err.text()[-2000:]))
        self.port = int(found[2].rsplit(":", 1)[1])
        return self

    def restart(self, timeout=20):
        """A new lvsim on the same port; a port still in TIME_WAIT is retried until free."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.start(timeout=max(1, deadline - time.monotonic()))
            except RuntimeError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.1)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.alive():
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait(10)

    def stop(self):
        """SIGTERM and wait; answers the exit status."""
        if self.alive():
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        return self.proc.returncode if self.proc else None

    def freeze(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def wait_streaming(self, timeout, start=0):
        """The time the simulator accepted a monitor start, or None."""
        found = self.err.wait(r"monitor start .* ret=100\b", timeout, start)
        return found[1] if found else None


class FaultProxy:
    def __init__(self, fault, to_port=None, extra=()):
        self.cmd = [sys.executable, os.path.join(HERE, "fault_proxy.py"), "--fault", fault]
        if to_port is not None:
            self.cmd += ["--to", "127.0.0.1:%d" % to_port]
        self.cmd += list(extra)
        self.proc = None

    def start(self, timeout=10):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.err = LineReader(self.proc.stderr)
        found = LineReader(self.proc.stdout).wait(r"^listening ", timeout)
        if found is None:
            self.stop()
            raise RuntimeError("fault proxy did not start: %s" % self.err.text())
        self.port = int(found[2].rsplit(":", 1)[1])
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


class Xvfb:
    """A virtual X display of our own (-displayfd picks a free number), for the viewer."""

    def __init__(self):
        self.proc = None
        self.display = None

    def start(self, timeout=20):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(w,))
        os.close(w)
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                got += chunk
        os.close(r)
        if not got.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + got.strip().decode()
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
