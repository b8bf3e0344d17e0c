#!/usr/bin/env python3
"""A hostile device against lvctl: lvsim behind fault_proxy.py, whose login answer is made hostile.

    hostile_device.py --build DIR

For each kind of hostile JSON (deep nesting, numbers past every range, negative and absurd
counts, wrong types, a string of 8 MB, terminal escapes and bytes that are not UTF-8 in names),
`lvctl info` must end within its deadline with status 0, 1 or 69, say why on stderr when it
fails, keep its memory bounded, print no raw control byte and no password.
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

from procs import FaultProxy, Sim  # noqa: E402

PASSWORD = "hostile-device-Pw3"
KINDS = ["deep", "bignum", "negative", "absurd", "wrongtype", "hugestring", "escapes"]
# Kinds whose answer the library must refuse in its own words, and those words.
REFUSED = {"absurd": b"out of range (more than 1024 channels)"}
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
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
    for f in failures:
        print("  " + f)
    print("%d passed, %d failed" % (len(KINDS) - len({f.split(":")[0] for f in failures}),
                                     len({f.split(":")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
