#!/usr/bin/env python3
"""The fault matrix: every program adapter against every device fault, with real processes.

    fault_matrix.py --build DIR [--short] [--only REGEX] [--results FILE]

For each case and program: the message and exit status (or on-screen state), the time from the
fault to its detection, a deadline (no hang), and /proc figures of the program (descriptors,
threads, resident memory) and of the device (its descriptors come back once the program is
gone). The table goes to --results (default DIR/faults/results.txt) and to stdout. Exit 0 when
every case that ran passed.
"""

import argparse
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from adapters import all_adapters  # noqa: E402
from procs import FaultProxy, Sim, Xvfb, sample, wait_for  # noqa: E402

LOST = r"^live view lost: "
LOST_STALLED = r"^live view lost: The live view received nothing for longer than the stall limit"
LOST_BAD_STREAM = r"^live view lost: The device sent bytes that could not be read as packets"
LOGIN_NO_ANSWER = r"^login failed \(reason 0, error 0x8000006C\): The device did not answer the login"
# Sanitizer builds need more memory; the bound is for a memory blow-up, not for a few MB.
RSS_LIMIT_MB = {"release": 150, "sanitized": 600}


def case(name, **kw):
    kw["name"] = name
    kw.setdefault("sim", [])
    kw.setdefault("proxy", None)
    kw.setdefault("trigger", "start")
    kw.setdefault("seconds", 60)
    kw.setdefault("env", {})
    kw.setdefault("recovery", False)
    return kw


def cases(short):
    stall = 2 if short else 10
    freeze_long = 5 if short else 60
    return [
        # name, how the fault is made, what lvctl live must do: exit status, last message,
        # the longest time from the fault to that exit.
        case("no fault (control)", seconds=3, exit={0}, message=r"^received [1-9]\d* bytes",
             detect_max=8),
        case("device killed mid-stream", trigger="kill", exit={69}, message=LOST,
             detect_max=2, recovery=True),
        case("frozen below the stall limit", trigger="freeze", freeze=1, seconds=5,
             env={"LIVEVIEW_STALL_SECONDS": "3"}, exit={0},
             message=r"^received [1-9]\d* bytes", detect_max=10),
        case("frozen %d s, stall limit %d s" % (freeze_long, stall), trigger="freeze",
             freeze=freeze_long, env={"LIVEVIEW_STALL_SECONDS": str(stall)}, exit={69},
             message=LOST_STALLED, detect_max=stall + 2, recovery=True),
        case("restarted on the same port", trigger="restart", exit={69}, message=LOST,
             detect_max=2, recovery=True),
        case("login never answered", sim=["--no-login-answer"], exit={69},
             message=LOGIN_NO_ANSWER, detect_max=12),
        case("claim refused", sim=["--claim-ret", "102"], exit={69},
             message=r"^live view failed \(error 0x80000005\): The device did not open the live view",
             detect_max=3),
        case("monitor refused", sim=["--monitor-ret", "7"], exit={1},
             message=r"^live view failed \(error 0xFFFFFFFF\): The device refused the request",
             detect_max=3),
        case("monitor never answered", sim=["--ignore-monitor"], exit={69},
             message=r"^live view failed \(error 0x80000070\): The device did not answer in time",
             detect_max=12),
        case("garbage in the login answer", proxy=("garbage", ["--conn", "1"]), exit={69},
             message=LOGIN_NO_ANSWER, detect_max=1.5),
        case("garbage mid-stream", proxy=("garbage", ["--conn", "2", "--after-packets", "30"]),
             trigger="proxy", exit={69}, message=LOST_BAD_STREAM, detect_max=2),
        case("impossible body_length in the login answer", proxy=("badlength", ["--conn", "1"]),
             exit={69}, message=LOGIN_NO_ANSWER, detect_max=1.5),
        case("impossible body_length mid-stream",
             proxy=("badlength", ["--conn", "2", "--after-packets", "30"]), trigger="proxy",
             exit={69}, message=LOST_BAD_STREAM, detect_max=2),
        case("closed after 10 bytes (login answer)",
             proxy=("close-after", ["--conn", "1", "--bytes", "10"]), exit={69},
             message=r"^login failed \(reason ", detect_max=1.5),
        case("closed after 200000 bytes (stream)",
             proxy=("close-after", ["--conn", "2", "--bytes", "200000"]), trigger="proxy",
             exit={69}, message=LOST, detect_max=2),
        case("bytes trickled one per 10 ms", proxy=("trickle", ["--trickle-ms", "10"]),
             seconds=8, env={"LIVEVIEW_STALL_SECONDS": "3"}, exit={69},
             message=r"^live view failed: no live data arrived in ", detect_max=15),
        case("port accepts and never speaks", proxy=("silent", []), exit={69},
             message=LOGIN_NO_ANSWER, detect_max=12),
    ]


class Result:
    def __init__(self, name, program):
        self.name, self.program = name, program
        self.detect = None
        self.status = "-"
        self.message = ""
        self.figures = ""
        self.problems = []
        self.no_fault_time = False  # the program ran its own time: nothing to detect

    @property
    def ok(self):
        return not self.problems


def last_message(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1] if lines else ""


def check_resources(res, run, limits, streaming_at):
    s = run.sampler.samples
    if not s:
        res.figures = "no samples"
        return
    fds_known = all(x.fds is not None for x in s)
    peak_fds = max(x.fds for x in s) if fds_known else None
    peak_thr = max(x.threads for x in s)
    peak_rss = max(x.rss_kb for x in s) / 1024
    res.figures = "%s thr<=%d rss<=%.0fMB" % (
        "fds<=%d" % peak_fds if fds_known else "fds NOT MEASURED (not root)", peak_thr, peak_rss)
    if fds_known and peak_fds > limits["fds"]:
        res.problems.append("fds %d > %d" % (peak_fds, limits["fds"]))
    if peak_thr > limits["threads"]:
        res.problems.append("threads %d > %d" % (peak_thr, limits["threads"]))
    if peak_rss > limits["rss_mb"]:
        res.problems.append("rss %.0f MB > %d" % (peak_rss, limits["rss_mb"]))
    if streaming_at is not None:
        # Once streaming, a later sample must not hold more than an early one.
        early = [x for x in s if x.t - streaming_at >= 1.0][:5]
        late = s[-5:]
        if early and late:
            e_rss, l_rss = max(x.rss_kb for x in early), max(x.rss_kb for x in late)
            if fds_known:
                e_fds, l_fds = max(x.fds for x in early), max(x.fds for x in late)
            if fds_known and l_fds > e_fds:
                res.problems.append("fds grew %d -> %d" % (e_fds, l_fds))
            if not limits["sanitized"] and l_rss > e_rss * 1.05 + 4096:
                res.problems.append("rss grew %d -> %d kB" % (e_rss, l_rss))


def check_device_fds(res, sim, baseline):
    """The device's descriptors come back to what they were before the program came."""
    if not sim.alive() or baseline is None:
        return
    back = wait_for(lambda: (sample(sim.pid) or baseline).fds <= baseline.fds, 5)
    if not back:
        now = sample(sim.pid)
        res.problems.append("device fds %d -> %d" % (baseline.fds, now.fds if now else -1))


SANITIZER = r"AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:"


def stop_device(res, sim):
    """Stops the simulator; a status other than 0 or a sanitizer report is a problem."""
    if not sim.alive():
        return
    rc = sim.stop()
    sim.err.join()
    if rc != 0:
        res.problems.append("device ended %s on SIGTERM" % rc)
    if re.search(SANITIZER, sim.err.text()):
        res.problems.append("sanitizer report from the device")


def run_oneshot(adapter, c, env_base, limits, lvsim):
    res = Result(c["name"], adapter.name)
    env = dict(env_base)
    env.update(c["env"])
    sim = Sim(lvsim, c["sim"]).start()
    proxy = None
    run = None
    try:
        port = sim.port
        if c["proxy"]:
            fault, extra = c["proxy"]
            proxy = FaultProxy(fault, None if fault == "silent" else sim.port, extra).start()
            port = proxy.port
        base = sample(sim.pid)
        run = adapter.start(port, env, seconds=c["seconds"])
        fault_at = run.started
        trig = c["trigger"]
        if trig in ("kill", "freeze", "restart"):
            streaming = sim.wait_streaming(15)
            if streaming is None:
                res.problems.append("never streamed")
            else:
                # Let data flow first, so the fault is mid-stream.
                wait_for(lambda: not run.running(), 0.5)
                fault_at = time.monotonic()
                if trig == "kill":
                    sim.kill()
                elif trig == "restart":
                    sim.kill()
                    sim.restart()
                else:
                    sim.freeze()
        elif trig == "proxy":
            hit = proxy.err.wait(r"injected|closing after", 20)
            if hit is None:
                res.problems.append("the fault was never injected")
            else:
                fault_at = hit[1]
        deadline = c["detect_max"] + (c["seconds"] if c["exit"] == {0} else 0) + 15
        if trig == "freeze" and sim.alive():
            # The freeze lasts its time even when the program gave up earlier.
            run.wait_exit(c["freeze"] - (time.monotonic() - fault_at))
            left = c["freeze"] - (time.monotonic() - fault_at)
            if left > 0:
                time.sleep(left)  # the fault's own length, not a wait for a result
            sim.resume()
            deadline = max(1, deadline - (time.monotonic() - fault_at))
        rc = run.wait_exit(deadline)
        if rc is None:
            res.problems.append("HANG: still running after %.0f s" % deadline)
            run.kill()
            rc = run.proc.returncode
        end = run.ended or time.monotonic()
        res.detect = end - fault_at
        res.no_fault_time = c["exit"] == {0}
        res.status = str(rc)
        msgs = run.messages()
        shown = re.search(c["message"] + r".*", msgs, re.M)
        res.message = shown.group(0) if shown else last_message(msgs)
        if rc not in c["exit"]:
            res.problems.append("exit %s, expected %s" % (rc, "/".join(map(str, c["exit"]))))
        if not re.search(c["message"], msgs, re.M):
            res.problems.append("no line matching /%s/" % c["message"])
        if c["exit"] != {0} and res.detect > c["detect_max"]:
            res.problems.append("detected in %.1f s > %g" % (res.detect, c["detect_max"]))
        if re.search(SANITIZER, msgs):
            res.problems.append("sanitizer report")
        streamed = sim.wait_streaming(0) if sim.alive() else None
        check_resources(res, run, limits, streamed if c["exit"] == {0} else None)
        if trig != "restart" and trig != "kill":
            check_device_fds(res, sim, base)
        if c["recovery"]:
            # The device is back (resumed or restarted): a new run streams from it.
            if not sim.alive():
                sim.restart()
            again = adapter.start(sim.port, env_base, seconds=2)
            rc2 = again.wait_exit(30)
            if rc2 != 0 or not adapter.streamed_bytes(again):
                res.problems.append("no recovery: a new run ended %s" % rc2)
                if rc2 is None:
                    again.kill()
        stop_device(res, sim)
    finally:
        if run is not None and run.running():
            run.kill()
        if proxy:
            proxy.stop()
        sim.stop()
    return res


BAD_STATE = r"lost|stalled|refused"
# The viewer starts a window and its decoders before it logs in: time allowed on top of a case's
# own detection limit when the fault is there from the start.
VIEWER_START_S = 4


def run_longrun(adapter, c, env_base, limits, lvsim):
    """A program that stays up (the viewer): the fault must show as a lost, stalled or refused
    state, a device that comes back must make it live again, its event loop must keep answering,
    and its descriptors, threads and memory must not grow across the case."""
    res = Result(c["name"], adapter.name)
    env = dict(env_base)
    env.update(c["env"])
    sim = Sim(lvsim, c["sim"]).start()
    proxy = None
    run = None
    control = c["exit"] == {0}
    try:
        port = sim.port
        if c["proxy"]:
            fault, extra = c["proxy"]
            proxy = FaultProxy(fault, None if fault == "silent" else sim.port, extra).start()
            port = proxy.port
        run = adapter.start(port, env)
        st = run.stats
        before = None
        fault_at = run.started
        trig = c["trigger"]
        allowance = c["detect_max"]
        if trig in ("kill", "freeze", "restart") or control:
            live = st.wait_state("live", 30)
            if live is None:
                res.problems.append("never live (state %s)" % st.state())
            else:
                wait_for(lambda: False, 1.0)  # pictures flow a moment before the fault
                before = sample(run.pid)
                fault_at = time.monotonic()
                if trig == "kill":
                    sim.kill()
                elif trig == "restart":
                    sim.kill()
                    sim.restart()
                elif trig == "freeze":
                    sim.freeze()
        elif trig == "proxy":
            hit = proxy.err.wait(r"injected|closing after", 30)
            if hit is None:
                res.problems.append("the fault was never injected")
            else:
                fault_at = hit[1]
        else:
            allowance += VIEWER_START_S
        if control:
            # Nothing must go wrong over the case's time (a freeze below the limits included).
            if trig == "freeze" and sim.alive():
                time.sleep(c["freeze"])  # the fault's own length, not a wait for a result
                sim.resume()
            end = fault_at + c["seconds"]
            while time.monotonic() < end:
                time.sleep(0.1)  # the case's length: what it proves is read from the states
            bad = [x for x in st.states_between(fault_at, time.monotonic()) if x in ("lost", "refused")]
            res.no_fault_time = True
            res.status = st.state() or "-"
            res.message = "state %s throughout" % res.status
            if bad or res.status != "live":
                res.problems.append("states %s, expected live throughout" % (bad or [res.status]))
        else:
            seen = st.wait_state(BAD_STATE, allowance + 15, since=fault_at)
            if seen is None:
                res.problems.append("never shown lost/stalled/refused (state %s)" % st.state())
            else:
                res.detect = seen - fault_at
                res.status = [x for x in st.states_between(seen, seen)][-1] \
                    if st.states_between(seen, seen) else st.state()
                res.message = "shown %s" % res.status
                if res.detect > allowance:
                    res.problems.append("detected in %.1f s > %g" % (res.detect, allowance))
            recover = c["recovery"] or trig == "proxy"
            if trig == "freeze" and sim.alive():
                left = c["freeze"] - (time.monotonic() - fault_at)
                if left > 0:
                    time.sleep(left)  # the fault's own length, not a wait for a result
                sim.resume()
            if trig == "kill":
                sim.restart()
            if recover:
                back_at = time.monotonic()
                again = st.wait_state("live", 60, since=back_at)
                if again is None:
                    res.problems.append("no recovery: state %s 60 s after the device returned"
                                        % st.state())
                else:
                    res.message += ", live again %.1f s after the device returned" % (
                        again - back_at)
                    wait_for(lambda: False, 1.0)
            else:
                # The view keeps retrying; let it settle between attempts before the figures,
                # and past the two seconds the before-figures are taken at.
                wait_for(lambda: False, max(1.0, run.started + 3.0 - time.monotonic()))
        if not run.running():
            res.problems.append("the viewer ended (status %s)" % run.proc.returncode)
        elif not run.answering(1.0):
            res.problems.append("HANG: the stats file stopped changing")
        after = sample(run.pid)
        if after is not None and after.fds is not None:
            # A program that retries may hold the socket of an attempt in flight at any one
            # sample; a descriptor that leaks is there in every sample of the last two seconds.
            recent = [x.fds for x in list(run.sampler.samples)
                      if x.t >= time.monotonic() - 2.0 and x.fds is not None]
            if recent:
                after.fds = min(recent + [after.fds])
        if before is None:
            # Compare like with like: from the first live moment when there was one (a fault
            # mid-stream), else from once the window is up.
            live_at = st.wait_state("live", 0)
            first = [x for x in run.sampler.samples
                     if (x.t >= live_at + 0.5 if live_at else x.t - run.started >= 2.0)][:1]
            before = first[0] if first else None
        if before is not None and after is not None:
            fds_known = before.fds is not None and after.fds is not None
            res.figures = "%s thr %d->%d rss %d->%d MB" % (
                "fds %d->%d" % (before.fds, after.fds) if fds_known else "fds NOT MEASURED (not root)",
                before.threads, after.threads, before.rss_kb // 1024, after.rss_kb // 1024)
            if fds_known and after.fds > before.fds:
                res.problems.append("fds grew %d -> %d" % (before.fds, after.fds))
            if after.threads > before.threads + 2:
                res.problems.append("threads grew %d -> %d" % (before.threads, after.threads))
            if not limits["sanitized"] and after.rss_kb > before.rss_kb * 1.05 + 8192:
                res.problems.append("rss grew %d -> %d kB" % (before.rss_kb, after.rss_kb))
        rc = run.stop()
        if rc is None:
            res.problems.append("HANG: did not end on SIGTERM")
        if re.search(SANITIZER, run.messages()):
            res.problems.append("sanitizer report")
        stop_device(res, sim)
    finally:
        if run is not None:
            if run.running():
                run.kill()
            run.cleanup()
        if proxy:
            proxy.stop()
        sim.stop()
    return res


def run_logins(adapter, count, env, limits, lvsim):
    """`count` runs in a row against one device; its /proc figures must not grow."""
    res = Result("%d logins in a row" % count, adapter.name)
    sim = Sim(lvsim).start()
    try:
        first = None
        t0 = time.monotonic()
        failures = 0
        for i in range(count):
            run = adapter.start(sim.port, env, seconds=0.5)
            rc = run.wait_exit(20)
            if rc is None:
                run.kill()
                res.problems.append("HANG at run %d" % (i + 1))
                break
            if rc != 0:
                failures += 1
                res.message = last_message(run.messages())
            if i == 4:
                wait_for(lambda: sample(sim.pid).fds <= 4, 2)
                first = sample(sim.pid)
        res.detect = (time.monotonic() - t0) / count
        res.status = "%d/%d ok" % (count - failures, count)
        if failures:
            res.problems.append("%d runs failed" % failures)
        if first is not None:
            wait_for(lambda: sample(sim.pid).fds <= first.fds, 5)
            last = sample(sim.pid)
            res.figures = "device fds %d->%d thr %d->%d rss %d->%d kB" % (
                first.fds, last.fds, first.threads, last.threads, first.rss_kb, last.rss_kb)
            if last.fds > first.fds or last.threads > first.threads:
                res.problems.append("device descriptors or threads grew")
            # A sanitizer's quarantine holds freed memory; there its leak check at exit judges.
            if not limits["sanitized"] and last.rss_kb > first.rss_kb * 1.05 + 4096:
                res.problems.append("device rss grew")
        stop_device(res, sim)
        if not res.message:
            res.message = "each run: received ... bytes, exit 0"
    finally:
        sim.stop()
    return res


def run_many(adapter, count, env, limits, lvsim):
    """`count` devices at once, one program run per device."""
    res = Result("%d devices at once" % count, adapter.name)
    sims = []
    runs = []
    try:
        for _ in range(count):
            sims.append(Sim(lvsim, ["--size", "176x144", "--bitrate", "64k"]).start())
        t0 = time.monotonic()
        for s in sims:
            runs.append(adapter.start(s.port, env, seconds=4))
        bad = 0
        for r in runs:
            rc = r.wait_exit(60)
            if rc is None:
                r.kill()
                res.problems.append("HANG")
                bad += 1
            elif rc != 0 or not adapter.streamed_bytes(r):
                bad += 1
                res.message = last_message(r.messages())
        res.detect = time.monotonic() - t0
        res.status = "%d/%d ok" % (count - bad, count)
        if bad:
            res.problems.append("%d runs failed" % bad)
        peaks = [max((x.rss_kb for x in r.sampler.samples), default=0) for r in runs]
        res.figures = "rss per program <=%.0fMB" % (max(peaks) / 1024)
        if max(peaks) / 1024 > limits["rss_mb"]:
            res.problems.append("rss over limit")
        if not res.message:
            res.message = "every run: received ... bytes, exit 0"
        for s in sims:
            stop_device(res, s)
    finally:
        for r in runs:
            if r.running():
                r.kill()
        for s in sims:
            s.stop()
    return res


def format_table(results):
    head = ("case", "program", "detect s", "status", "result", "message / figures")
    rows = []
    for r in results:
        det = "-" if r.detect is None or r.no_fault_time else "%.2f" % r.detect
        verdict = "PASS" if r.ok else "FAIL: " + "; ".join(r.problems)
        if r.status == "not run":
            verdict = "NOT RUN"
        rows.append((r.name, r.program, det, r.status, verdict,
                     (r.message[:90] + ("  [" + r.figures + "]" if r.figures else ""))))
    widths = [max(len(h), *(len(row[i]) for row in rows)) if rows else len(h)
              for i, h in enumerate(head)]
    widths[4] = min(widths[4], 60)
    line = lambda cols: " | ".join(c.ljust(w) for c, w in zip(cols, widths)).rstrip()  # noqa
    out = [line(head), "-+-".join("-" * w for w in widths)]
    out += [line(row) for row in rows]
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--build", required=True, help="the build folder with lvctl and lvsim")
    p.add_argument("--short", action="store_true",
                   help="short freezes and fewer logins (the CI form)")
    p.add_argument("--only", default="", help="run only the cases whose name matches")
    p.add_argument("--results", default="")
    p.add_argument("--program", default="", help="run only the programs whose name matches")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    lvsim = os.path.join(build, "tools", "lvsim", "lvsim")
    if not os.access(lvsim, os.X_OK):
        sys.exit("fault_matrix: no lvsim in %s (build the lvsim and lvctl targets)" % build)
    cache = open(os.path.join(build, "CMakeCache.txt")).read() \
        if os.path.exists(os.path.join(build, "CMakeCache.txt")) else ""
    sanitized = re.search(r"^LV_SANITIZE:\w+=\S+", cache, re.M) is not None
    limits = {"fds": 32, "threads": 24, "sanitized": sanitized,
              "rss_mb": RSS_LIMIT_MB["sanitized" if sanitized else "release"]}
    env = dict(os.environ)
    env.pop("LIVEVIEW_PASSWORD", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    only = re.compile(args.only) if args.only else None

    results = []
    xvfb = None
    for adapter in all_adapters(build):
        if args.program and not re.search(args.program, adapter.name):
            continue
        ok, where = adapter.available()
        table = cases(args.short)
        names = [c["name"] for c in table] + ["logins in a row", "devices at once"]
        if adapter.kind == "longrun" and ok:
            if adapter.name == "viewer":
                if xvfb is None:
                    xvfb = Xvfb().start()
                adapter.display = xvfb.display
            for c in table:
                if only and not only.search(c["name"]):
                    continue
                t = time.monotonic()
                r = run_longrun(adapter, c, env, limits, lvsim)
                print("%-45s %-10s %s (%.1f s)" % (c["name"], adapter.name,
                                                    "PASS" if r.ok else "FAIL " + "; ".join(r.problems),
                                                    time.monotonic() - t), flush=True)
                results.append(r)
            r = Result("logins in a row, devices at once", adapter.name)
            r.status = "not run"
            r.message = "runs of one-shot programs" + (
                "; the soak holds four views for the viewer" if adapter.name == "viewer" else "")
            results.append(r)
            continue
        if adapter.kind != "oneshot" or not ok:
            r = Result("every case (%d)" % len(names), adapter.name)
            r.status = "not run"
            r.message = adapter.off or ("not built: %s" % where)
            results.append(r)
            continue
        for c in table:
            if only and not only.search(c["name"]):
                continue
            t = time.monotonic()
            r = run_oneshot(adapter, c, env, limits, lvsim)
            print("%-45s %-10s %s (%.1f s)" % (c["name"], adapter.name,
                                                "PASS" if r.ok else "FAIL " + "; ".join(r.problems),
                                                time.monotonic() - t), flush=True)
            results.append(r)
        for label, fn, n in (("logins in a row", run_logins, 40 if args.short else 200),
                             ("devices at once", run_many, 50)):
            if only and not only.search(label):
                continue
            t = time.monotonic()
            r = fn(adapter, n, env, limits, lvsim)
            print("%-45s %-10s %s (%.1f s)" % (r.name, adapter.name,
                                                "PASS" if r.ok else "FAIL " + "; ".join(r.problems),
                                                time.monotonic() - t), flush=True)
            results.append(r)

    if xvfb is not None:
        xvfb.stop()
    table = format_table(results)
    path = args.results or os.path.join(build, "faults", "results.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("fault matrix (%s, %s build)\n" % ("short" if args.short else "full",
                                                    "sanitized" if sanitized else "release"))
        f.write(table)
    print()
    print(table, end="")
    print("written to %s" % path)
    failed = [r for r in results if r.status != "not run" and not r.ok]
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
