#!/usr/bin/env python3
"""A hostile device against lvctl and the viewer: lvsim behind fault_proxy.py, whose login answer
is made hostile.

    hostile_device.py --build DIR [--no-viewer]

For each kind of hostile JSON (deep nesting, numbers past every range, negative and absurd
counts, wrong types, a string of 8 MB, terminal escapes and bytes that are not UTF-8 in names),
`lvctl info` must end within its deadline with status 0, 1 or 69, say why on stderr when it
fails, keep its memory bounded, print no raw control byte and no password. Then the viewer (under an Xvfb of its own), one per
kind and all at once: each must stay up, keep its event loop answering, bring its tile to a
settled state (live, lost, stalled or refused; refused for the absurd count) and log no password.
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from adapters import Viewer  # noqa: E402
from procs import FaultProxy, Sim, Xvfb  # noqa: E402

PASSWORD = "hostile-device-Pw3"
KINDS = ["deep", "bignum", "negative", "absurd", "wrongtype", "hugestring", "escapes"]
# Kinds whose answer the library must refuse in its own words, and those words.
REFUSED = {"absurd": b"out of range (more than 1024 channels)"}
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


# The tile state each kind must reach in the viewer (any settled one when not named).
VIEWER_STATE = {"absurd": "refused"}
SETTLED = "live|lost|stalled|refused"


def viewer_kinds(build, lvsim, env):
    """Every kind against its own viewer at once; the problems found."""
    viewer = Viewer(build)
    if not viewer.available()[0]:
        return ["viewer: not built"]
    xvfb = Xvfb().start()
    viewer.display = xvfb.display
    runs = []
    problems = []
    try:
        for kind in KINDS:
            sim = Sim(lvsim, env=env).start()
            proxy = FaultProxy("json", sim.port, ["--conn", "1", "--json", kind]).start()
            runs.append((kind, sim, proxy, viewer.start(proxy.port, env)))
        for kind, sim, proxy, run in runs:
            started = time.monotonic()
            want = VIEWER_STATE.get(kind, SETTLED)
            # The deep answer is read until the login's time-out: the window answers meanwhile.
            if not run.answering(within=5.0):
                problems.append("%s: viewer: the window stopped answering" % kind)
            seen = run.stats.wait_state(want, 40)
            state = run.stats.state()
            if seen is None:
                problems.append("%s: viewer: tile state %s, not %s" % (kind, state, want))
            if not run.running():
                problems.append("%s: viewer: ended (status %s)" % (kind, run.proc.returncode))
            elif not run.answering(within=1.0):
                problems.append("%s: viewer: the window stopped answering" % kind)
            try:
                with open(run.stats.path, "rb") as f:
                    shown = f.read()
            except OSError:
                shown = b""
            logged = run.messages().encode("utf-8", "replace")
            if PASSWORD.encode() in logged or PASSWORD.encode() in shown:
                problems.append("%s: viewer: the password was logged" % kind)
            if RAW_CONTROL.search(logged):
                problems.append("%s: viewer: a raw control byte reached its log" % kind)
            print("viewer %-11s state %-10s %.2f s" % (kind, state, time.monotonic() - started))
    finally:
        for kind, sim, proxy, run in runs:
            run.stop()
            run.cleanup()
            proxy.stop()
            sim.kill()
        xvfb.stop()
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--no-viewer", action="store_true", help="lvctl only")
    args = ap.parse_args()
    lvsim = os.path.join(args.build, "tools", "lvsim", "lvsim")
    lvctl = os.path.join(args.build, "tools", "lvctl", "lvctl")
    sanitized = "LV_SANITIZE:STRING=address" in open(os.path.join(args.build, "CMakeCache.txt")).read()
    rss_limit_mb = 600 if sanitized else 150
    env = dict(os.environ, LIVEVIEW_DEFAULT_PASSWORD=PASSWORD, LIVEVIEW_PASSWORD=PASSWORD)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    failures = []
    for kind in KINDS:
        sim = Sim(lvsim, env=env).start()
        proxy = FaultProxy("json", sim.port, ["--conn", "1", "--json", kind]).start()
        started = time.monotonic()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        try:
            run = subprocess.run([lvctl, "info", "127.0.0.1", "--port", str(proxy.port)],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=30)
            status, out, err = run.returncode, run.stdout, run.stderr
        except subprocess.TimeoutExpired:
            status, out, err = None, b"", b""
        seconds = time.monotonic() - started
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        proxy.stop()
        sim.kill()
        problems = []
        if status is None:
            problems.append("no end within 30 s")
        elif status not in (0, 1, 69):
            problems.append("status %d" % status)
        elif status != 0 and not err.strip():
            problems.append("failed without a word")
        if kind in REFUSED and (status != 69 or REFUSED[kind] not in err or b"2147483647" in out + err):
            problems.append("the absurd count was not refused in the library's words")
        if RAW_CONTROL.search(out) or RAW_CONTROL.search(err):
            problems.append("a raw control byte reached the terminal")
        if PASSWORD.encode() in out or PASSWORD.encode() in err:
            problems.append("the password was printed")
        # ru_maxrss of the children is the largest so far: only a new peak can be this run's.
        if peak > before and peak // 1024 > rss_limit_mb:
            problems.append("memory reached %d MB" % (peak // 1024))
        last = (err.strip().splitlines() or [b""])[-1].decode("utf-8", "replace")
        print("%-11s status %-4s %.2f s  %s" % (kind, status, seconds, last[:100]))
        failures.extend("%s: %s" % (kind, p) for p in problems)
    if not args.no_viewer:
        failures.extend(viewer_kinds(args.build, lvsim, env))
    for f in failures:
        print("  " + f)
    print("%d passed, %d failed" % (len(KINDS) - len({f.split(":")[0] for f in failures}),
                                     len({f.split(":")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
