#!/usr/bin/env python3
"""The soak: programs stay on simulated devices for SOAK_MINUTES while some devices drop and
return; their resident memory, descriptors and threads must not grow, and every return must be
recovered.

    soak.py --build DIR [--minutes 30] [--drop-seconds 120] [--sample-seconds 30] [--out DIR]
            [--viewer-recover-seconds 40]

Devices: two stay up the whole time, two are killed and restarted on the same port every
--drop-seconds. `lvctl live` streams from each: on a steady device one run lasts the whole soak
(its /proc figures are the curve); on a dropping one it ends with "live view lost" (exit 69) at
each drop and is started again, and a new run must stream within --recover-seconds of the
device's return. Every --sample-seconds the long-running processes are sampled; after the first
--settle-minutes no sample may exceed the one taken then by more than --growth percent. The
curve goes to OUT/soak.csv and OUT/soak.png (matplotlib, when it is installed).
The viewer runs too, under an Xvfb of its own, with four views: one per device. Each drop
must show on its view as lost or stalled, and the view must be live again within
--viewer-recover-seconds of the device's return (the view's own back-off decides when it
retries). lvbridge is off until that program exists (see adapters.py).
"""

import argparse
import csv
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from adapters import all_adapters  # noqa: E402
from procs import Sim, Xvfb, sample, wait_for  # noqa: E402


class Dropping:
    """A device that drops and returns, and the lvctl live runs on it."""

    def __init__(self, sim, adapter, env):
        self.sim, self.adapter, self.env = sim, adapter, env
        self.run = None
        self.recoveries = []  # seconds from the device's return to a streaming run
        self.missed = 0
        self.runs = 0

    def start_run(self):
        self.run = self.adapter.start(self.sim.port, self.env)
        self.runs += 1

    def cycle(self, recover_seconds):
        self.killed_at = time.monotonic()
        self.sim.kill()
        rc = self.run.wait_exit(15)
        lost_ok = rc == 69 and "live view lost" in self.run.messages()
        if rc is None:
            self.run.kill()
        self.sim.restart()
        back = self.back_at = time.monotonic()
        self.start_run()
        # The restarted simulator's lines start afresh: its first monitor start is this run's.
        streaming = self.sim.wait_streaming(recover_seconds, 0)
        if streaming is None or not self.run.running() or not lost_ok:
            self.missed += 1
            return False, rc
        self.recoveries.append(streaming - back)
        return True, rc


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--build", required=True)
    p.add_argument("--minutes", type=float,
                   default=float(os.environ.get("SOAK_MINUTES", "30")))
    p.add_argument("--drop-seconds", type=float, default=120)
    p.add_argument("--sample-seconds", type=float, default=30)
    p.add_argument("--settle-minutes", type=float, default=5)
    p.add_argument("--recover-seconds", type=float, default=15)
    p.add_argument("--viewer-recover-seconds", type=float, default=40)
    p.add_argument("--growth", type=float, default=5.0, help="percent")
    p.add_argument("--out", default="")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    out = args.out or os.path.join(build, "soak")
    os.makedirs(out, exist_ok=True)
    lvsim = os.path.join(build, "tools", "lvsim", "lvsim")
    env = dict(os.environ)
    env.pop("LIVEVIEW_PASSWORD", None)
    adapters = all_adapters(build)
    lvctl = adapters[0]
    viewer = bridge = None
    for a in adapters[1:]:
        ok, where = a.available()
        if a.name == "viewer" and ok:
            viewer = a
        elif a.name == "lvbridge" and ok:
            bridge = a
        else:
            print("soak: %s not run: %s" % (a.name, a.off or "not built: %s" % where), flush=True)

    steady_sims = [Sim(lvsim).start() for _ in range(2)]
    drop_sims = [Sim(lvsim).start() for _ in range(2)]
    steady_runs = [lvctl.start(s.port, env) for s in steady_sims]
    dropping = [Dropping(s, lvctl, env) for s in drop_sims]
    for d in dropping:
        d.start_run()

    watched = [("lvctl live steady %d" % (i + 1), r.pid) for i, r in enumerate(steady_runs)]
    watched += [("lvsim steady %d" % (i + 1), s.pid) for i, s in enumerate(steady_sims)]
    rows = []
    problems = []
    drops = []
    xvfb = view_run = None
    view_recoveries = []
    if viewer is not None:
        xvfb = Xvfb().start()
        viewer.display = xvfb.display
        # Tiles 0 and 1 show the steady devices, 2 and 3 the dropping ones.
        view_run = viewer.start([s.port for s in steady_sims + drop_sims], env)
        for tile in range(4):
            if view_run.stats.wait_state("live", 30, tile=tile) is None:
                problems.append("viewer tile %d never live (state %s)"
                                % (tile, view_run.stats.state(tile)))
        watched.append(("viewer (4 views)", view_run.pid))
    bridge_run = None
    bridge_recoveries = []
    if bridge is not None:
        # lvbridge serves the first dropping device to one RTSP client that stays on.
        bridge_run = bridge.start([drop_sims[0].port], env)
        if bridge_run.stats.wait_state("live", 30) is None:
            problems.append("lvbridge stream never live (state %s)" % bridge_run.stats.state())
        watched.append(("lvbridge (1 client)", bridge_run.pid))
    # The curve starts once every view streams.
    for sim in steady_sims + drop_sims:
        if sim.wait_streaming(20) is None:
            problems.append("device on port %d never streamed" % sim.port)
    t0 = time.monotonic()
    end = t0 + args.minutes * 60
    next_sample = t0
    next_drop = t0 + args.drop_seconds
    settle = {}
    try:
        while True:
            now = time.monotonic()
            last = now >= end
            if now >= next_sample or last:
                t = now - t0
                for name, pid in watched:
                    s = sample(pid)
                    if s is None:
                        problems.append("%s ended at %.0f s" % (name, t))
                        continue
                    rows.append((round(t, 1), name, s.rss_kb, s.fds, s.threads))
                    if t >= args.settle_minutes * 60 - 1:
                        base = settle.setdefault(name, s)
                        for what, v0, v in (("rss", base.rss_kb, s.rss_kb),
                                            ("fds", base.fds, s.fds),
                                            ("threads", base.threads, s.threads)):
                            if v is None or v0 is None:
                                continue  # fds not measured (not root)
                            if v > v0 * (1 + args.growth / 100.0):
                                problems.append("%s %s grew %d -> %d at %.0f s"
                                                % (name, what, v0, v, t))
                print("soak: %5.0f s  %s" % (t, "  ".join(
                    "%s rss=%dkB fds=%s thr=%d" % (r[1], r[2], "n/a" if r[3] is None else r[3], r[4])
                    for r in rows if r[0] == round(t, 1))), flush=True)
                next_sample += args.sample_seconds
            if last:
                break
            if now >= next_drop:
                drops.append((now - t0) / 60)
                for i, d in enumerate(dropping):
                    ok, rc = d.cycle(args.recover_seconds)
                    print("soak: %5.0f s  device %d dropped (lvctl exit %s) and back: %s" % (
                        now - t0, i + 1, rc, "recovered in %.2f s" % d.recoveries[-1]
                        if ok else "MISSED"), flush=True)
                    if not ok:
                        problems.append("missed recovery of device %d at %.0f s"
                                        % (i + 1, now - t0))
                    if view_run is not None:
                        msg = check_view(view_run, 2 + i, d, args.viewer_recover_seconds,
                                         view_recoveries)
                        print("soak: %5.0f s  viewer tile %d: %s" % (now - t0, 2 + i, msg),
                              flush=True)
                        if msg.startswith("MISSED"):
                            problems.append("viewer tile %d %s at %.0f s" % (2 + i, msg, now - t0))
                    if bridge_run is not None and i == 0:
                        msg = check_view(bridge_run, 0, d, args.viewer_recover_seconds,
                                         bridge_recoveries)
                        print("soak: %5.0f s  lvbridge stream: %s" % (now - t0, msg), flush=True)
                        if msg.startswith("MISSED"):
                            problems.append("lvbridge stream %s at %.0f s" % (msg, now - t0))
                next_drop += args.drop_seconds
            if view_run is not None and not view_run.running():
                problems.append("the viewer ended (status %s)" % view_run.proc.returncode)
                view_run = None
            elif view_run is not None and not view_run.answering(2.0):
                problems.append("the viewer hangs: its stats file stopped changing at %.0f s"
                                % (time.monotonic() - t0))
            if bridge_run is not None and not bridge_run.running():
                problems.append("lvbridge ended (status %s)" % bridge_run.proc.returncode)
                bridge_run.cleanup()
                bridge_run = None
            elif bridge_run is not None and not bridge_run.answering(2.0):
                problems.append("lvbridge hangs: its status endpoint stopped answering at %.0f s"
                                % (time.monotonic() - t0))
            for run in [r for r in steady_runs if not r.running()]:
                problems.append("steady lvctl live %d ended (exit %s): %s" % (
                    run.pid, run.proc.returncode, run.messages()[-300:]))
                steady_runs.remove(run)
            wait_for(lambda: False, max(0.0, min(next_sample, next_drop, end)
                                        - time.monotonic()), step=0.5)
    finally:
        for r in steady_runs:
            rc = r.stop()
            if rc != 0:
                problems.append("steady lvctl live ended %s on SIGTERM" % rc)
        for d in dropping:
            if d.run is not None:
                d.run.stop()
        if view_run is not None:
            for tile in range(2):
                if view_run.stats.state(tile) != "live":
                    problems.append("viewer tile %d (steady device) ends %s"
                                    % (tile, view_run.stats.state(tile)))
            if view_run.stop() is None:
                problems.append("the viewer did not end on SIGTERM")
            view_run.cleanup()
        if bridge_run is not None:
            if bridge_run.stop() is None:
                problems.append("lvbridge did not end on SIGTERM")
            bridge_run.cleanup()
        if xvfb is not None:
            xvfb.stop()
        for s in steady_sims + drop_sims:
            s.stop()

    csv_path = os.path.join(out, "soak.csv")
    with open(csv_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["seconds", "process", "rss_kb", "fds", "threads"])
        w.writerows(rows)
    png = plot(rows, drops, os.path.join(out, "soak.png"), args)

    print("\nsoak: %.1f min, drops every %.0f s, samples every %.0f s" % (
        args.minutes, args.drop_seconds, args.sample_seconds))
    for name in sorted({r[1] for r in rows}):
        rss = [r[2] for r in rows if r[1] == name]
        fds = [r[3] for r in rows if r[1] == name and r[3] is not None]
        thr = [r[4] for r in rows if r[1] == name]
        print("  %-20s rss kB start %d min %d max %d end %d; fds %s; threads %d..%d" % (
            name, rss[0], min(rss), max(rss), rss[-1],
            "%d..%d" % (min(fds), max(fds)) if fds else "not measured (not root)",
            min(thr), max(thr)))
    if view_recoveries:
        print("  viewer recoveries: %d, longest %.2f s" % (len(view_recoveries),
                                                         max(view_recoveries)))
    if bridge_recoveries:
        print("  lvbridge recoveries: %d, longest %.2f s" % (len(bridge_recoveries),
                                                           max(bridge_recoveries)))
    rec = [x for d in dropping for x in d.recoveries]
    print("  recoveries: %d, missed %d%s" % (
        len(rec), sum(d.missed for d in dropping),
        ", longest %.2f s" % max(rec) if rec else ""))
    print("  curve: %s%s" % (csv_path, ", plot: %s" % png if png else ""))
    if problems:
        print("soak: FAIL\n  " + "\n  ".join(problems))
        sys.exit(1)
    print("soak: PASS")


def check_view(run, tile, dropped, recover_seconds, recoveries):
    """The drop showed on the tile (lost or stalled) and it was live again afterwards."""
    seen = run.stats.wait_state(r"lost|stalled|refused", 15, tile=tile, since=dropped.killed_at)
    if seen is None:
        return "MISSED: the drop never showed (state %s)" % run.stats.state(tile)
    live = run.stats.wait_state("live", recover_seconds, tile=tile,
                                since=max(seen + 0.01, dropped.back_at))
    if live is None:
        return "MISSED: not live %.0f s after the device returned (state %s)" % (
            recover_seconds, run.stats.state(tile))
    recoveries.append(live - dropped.back_at)
    return "shown lost in %.2f s, live again %.2f s after the return" % (
        seen - dropped.killed_at, live - dropped.back_at)


def plot(rows, drops, path, args):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("soak: no matplotlib, no plot (scripts/bootstrap.sh installs it)")
        return None
    fig, axes = plt.subplots(3, 1, figsize=(8, 7), sharex=True)
    for name in sorted({r[1] for r in rows}):
        pts = [r for r in rows if r[1] == name]
        x = [r[0] / 60 for r in pts]
        axes[0].plot(x, [r[2] / 1024 for r in pts], marker=".", label=name)
        axes[1].plot(x, [r[3] for r in pts], marker=".", label=name)
        axes[2].plot(x, [r[4] for r in pts], marker=".", label=name)
    for ax, label in zip(axes, ("RSS (MB)", "open fds", "threads")):
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        ax.axvline(args.settle_minutes, color="grey", linestyle="--", linewidth=0.8)
        for d in drops:
            ax.axvline(d, color="red", linestyle=":", linewidth=0.8)
    axes[0].legend(fontsize=7, loc="upper left", bbox_to_anchor=(1, 1))
    axes[2].set_xlabel("minutes (dotted: two devices dropped and back; dashed: end of settling)")
    fig.suptitle("soak: lvctl live, the viewer (4 views) and lvsim, %.0f min" % args.minutes)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    return path


if __name__ == "__main__":
    main()
