#!/usr/bin/env python3
"""The interop matrix: every stream of the corpus (make_corpus.py) through every path, judged by
clients this project did not write.

    interop.py --build DIR [--short] [--work DIR] [--results FILE]

Paths: the player's decode of each file (lvctl decode --md5), lvctl live --format ts through a
pipe, lvbridge over RTSP (TCP and UDP). Judges: ffmpeg (framemd5), GStreamer's rtspsrc (its
depayloaded access units, decoded by ffmpeg). A cell passes when the pictures a client delivers
are one run of the source's own (ffmpeg's framemd5 of the elementary stream), the first is a
key frame of the source (a stream that begins mid-GOP: its first key frame or later), the client
reports no decoding error and its timestamps rise. Prints the table and writes it as Markdown.
Exit status 1 when a cell fails that is not a known limit (KNOWN below).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
from procs import LineReader, Sim  # noqa: E402

FFMPEG = os.environ.get("FFMPEG", "ffmpeg")
FFPROBE = os.environ.get("FFPROBE", "ffprobe")
GST = os.environ.get("GST_LAUNCH", "gst-launch-1.0")
PASSWORD = "interop-only"
DEPAY = {
    "h264": "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au",
    "h265": "rtph265depay ! h265parse ! video/x-h265,stream-format=byte-stream,alignment=au",
    "mpeg4": "rtpmp4vdepay ! mpeg4videoparse config-interval=-1",
}
ES_FORMAT = {"h264": "h264", "h265": "hevc", "mpeg4": "m4v"}

# Cells that cannot pass, with the reason (a limit of the client or of the stream's form); the
# README states each with the client's own message. (stream pattern, path pattern, client).
KNOWN = []


def known(stream, path, client):
    for s, p, c, why in KNOWN:
        if re.search(s, stream) and re.search(p, path) and c in ("*", client):
            return why
    return None


def run(cmd, timeout=120, env=None, stdin=subprocess.DEVNULL):
    r = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=env)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def framemd5(text):
    """(pts, md5) per picture of ffmpeg's framemd5 text."""
    rows = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        f = [x.strip() for x in line.split(",")]
        if len(f) == 6:
            rows.append((int(f[2]), f[5]))
    return rows


def ffmpeg_md5(inputs, frames=None, before=()):
    cmd = [FFMPEG, "-nostdin", "-loglevel", "error", "-idct", "xvid"] + list(before) + inputs
    cmd += ["-map", "0:v", "-fps_mode", "passthrough"]
    if frames:
        cmd += ["-frames:v", str(frames)]
    cmd += ["-pix_fmt", "yuv420p", "-f", "framemd5", "-"]
    return cmd


class Reference:
    """The source's pictures (ffmpeg's decode of the elementary stream) and its key frames."""

    def __init__(self, stream):
        es = stream["files"]["es"]
        fmt = ES_FORMAT[stream["codec"]]
        code, out, err = run(ffmpeg_md5(["-f", fmt, "-i", es]))
        self.md5 = [m for _, m in framemd5(out)]
        code, out, _ = run([FFPROBE, "-v", "error", "-f", fmt, "-select_streams", "v",
                            "-show_entries", "frame=key_frame", "-of", "json", es])
        decoded = json.loads(out or "{}").get("frames", [])
        self.keys = {i for i, f in enumerate(decoded) if f.get("key_frame") == 1}
        self.first_key = min(self.keys) if self.keys else 0

    def judge(self, rows, err, loop=False, whole=False, times=True):
        """'' when rows pass, else why not. times=False: the client's timestamps are not its
        own to judge (ffmpeg's RTSP client restamps its first pictures when the first RTCP
        sender report comes; GStreamer's times of the same stream are judged instead)."""
        if not rows:
            return "no pictures: " + last_line(err)
        md5 = [m for _, m in rows]
        n = len(self.md5)
        for start in range(n):
            if self.md5[start] != md5[0]:
                continue
            if all(self.md5[(start + k) % n] == md5[k] if loop else
                   start + k < n and self.md5[start + k] == md5[k] for k in range(len(md5))):
                break
        else:
            at = [self.md5.index(m) if m in self.md5 else -1 for m in md5[:12]]
            return "not one run of the source's pictures (indices %s...)" % at
        if start not in self.keys:
            return "first picture is source picture %d, not a key frame" % start
        if whole and (start != self.first_key or len(md5) != n - self.first_key):
            return "%d of the source's %d pictures from %d" % (len(md5), n, start)
        if times and any(b[0] <= a[0] for a, b in zip(rows, rows[1:])):
            return "timestamps do not rise"
        if re.search(r"rror|corrupt|Could not find ref|concealing", err):
            return "decoding errors: " + last_line(err)
        return ""


def last_line(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1][:160] if lines else ""


class Bridge:
    """lvbridge on loopback for one lvsim device."""

    def __init__(self, lvbridge, port, work):
        for name, text in (("dev.password", PASSWORD + "\n"), ("clients", "viewer:interop-only\n")):
            path = os.path.join(work, name)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)
        config = os.path.join(work, "lvbridge.json")
        with open(config, "w") as f:
            json.dump({"auth": "digest", "clients_file": "clients",
                       "devices": [{"name": "cam", "address": "127.0.0.1", "port": port,
                                    "user": "admin", "password_file": "dev.password",
                                    "channels": [1]}]}, f)
        self.proc = subprocess.Popen([lvbridge, "--config", config, "--listen", "127.0.0.1:0",
                                      "--status-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0",
                                      "--linger", "2"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.err = LineReader(self.proc.stderr)
        line = LineReader(self.proc.stdout).wait(r"^listening rtsp=", 30)
        if line is None:
            self.stop()
            raise RuntimeError("lvbridge did not start: " + self.err.text()[-500:])
        m = re.search(r"rtsp=([\d.]+):(\d+)", line[2])
        self.url = "rtsp://viewer:interop-only@%s:%s/cam/1" % (m.group(1), m.group(2))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)


def cells_for(stream, build, work, short):
    """[(path, client, result)] for one stream; result '' is a pass."""
    ref = Reference(stream)
    lvctl = os.path.join(build, "tools", "lvctl", "lvctl")
    cells = []
    files = stream["files"]
    # The player's decode of every file.
    for kind, path in sorted(files.items()):
        code, out, err = run([lvctl, "decode", path, "--md5"])
        rows = []
        for i, line in enumerate(out.splitlines()):
            f = line.split("\t")
            if len(f) == 4:
                rows.append((i, f[3]))
        why = ref.judge(rows, "" if code == 0 else err, whole=True)
        if not why and kind in ("es", "ts", "mkv", "mp4"):
            # ffmpeg's own decode of the same file: the same pictures.
            _, out2, _ = run(ffmpeg_md5(["-i", path]))
            if [m for _, m in framemd5(out2)] != [m for _, m in rows]:
                why = "differs from ffmpeg's decode of the same file"
        cells.append(("decode " + kind, "lvctl+ffmpeg", why))

    env = dict(os.environ, LIVEVIEW_DEFAULT_PASSWORD=PASSWORD)
    source = files["startcode"]
    frames = 20 if stream.get("cut") else 30
    sim = Sim(os.path.join(build, "tools", "lvsim", "lvsim"), ["--file", source], env=env).start()
    try:
        # lvctl live --format ts through a pipe, read by ffmpeg.
        live = subprocess.Popen([lvctl, "live", "127.0.0.1", "--port", str(sim.port), "--format",
                                 "ts", "--seconds", "4", "--output", "-"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        code, out, err = run(ffmpeg_md5(["-f", "mpegts", "-i", "-"], frames), stdin=live.stdout)
        live.stdout.close()
        live.wait(30)
        cells.append(("lvctl live ts | pipe", "ffmpeg", ref.judge(framemd5(out), err, loop=True)))

        bridge = Bridge(os.path.join(build, "tools", "lvbridge", "lvbridge"), sim.port, work)
        try:
            for transport in ("tcp", "udp"):
                code, out, err = run(ffmpeg_md5(["-i", bridge.url], frames,
                                                 before=["-rtsp_transport", transport]))
                why = ref.judge(framemd5(out), err, loop=True, times=False)
                cells.append(("lvbridge rtsp " + transport, "ffmpeg", why))
            es = os.path.join(work, stream["name"] + ".gst.es")
            pipeline = ("rtspsrc location=%s protocols=tcp latency=200 ! %s ! identity eos-after=%d"
                        " silent=false ! filesink location=%s"
                        % (bridge.url, DEPAY[stream["codec"]], frames, es))
            _, gst_out, gst_err = run([GST, "-v", "-e"] + pipeline.split())
            # The access units' times as GStreamer gives them, the pictures as ffmpeg decodes
            # the access units.
            times = [t for t in re.findall(r"identity0.*?chain.*?pts: (\d+:\d+:[\d.]+)", gst_out)]
            times = [sum(float(x) * m for x, m in zip(t.split(":"), (3600, 60, 1))) for t in times]
            code, out, err = run(ffmpeg_md5(["-f", ES_FORMAT[stream["codec"]], "-i", es]))
            pictures = framemd5(out)[:-1]  # the picture the end of stream came with may be cut
            rows = [(t, m) for t, (_, m) in zip(times, pictures)]
            if len(times) < len(pictures):
                rows = []
            why = ref.judge(rows, err, loop=True) if os.path.exists(es) else last_line(gst_err)
            cells.append(("lvbridge rtsp tcp", "gstreamer", why))
        finally:
            bridge.stop()
    finally:
        sim.stop()
    return cells


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True)
    p.add_argument("--short", action="store_true")
    p.add_argument("--work", help="corpus and scratch folder (default: a temporary one)")
    p.add_argument("--results", default="interop-results.md")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="lvinterop-")
    corpus = os.path.join(work, "corpus")
    lvpack = os.path.join(a.build, "tools", "interop", "lvpack")
    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "--lvpack", lvpack,
                    "--out", corpus] + (["--short"] if a.short else []), check=True)
    with open(os.path.join(corpus, "corpus.json")) as f:
        streams = json.load(f)
    rows = []
    failed = 0
    began = time.monotonic()
    for stream in streams:
        try:
            cells = cells_for(stream, a.build, work, a.short)
        except Exception as e:  # a path that could not run is a failed cell, not a crash
            cells = [("setup", "-", "could not run: %s" % e)]
        for path, client, why in cells:
            limit = known(stream["name"], path, client) if why else None
            result = "pass" if not why else ("known limit" if limit else "FAIL")
            failed += result == "FAIL"
            rows.append((stream["name"], path, client, result, why if not limit else limit))
            print("%-16s %-22s %-13s %-11s %s" % rows[-1], flush=True)
    with open(a.results, "w") as f:
        f.write("| stream | path | client | result | why |\n|---|---|---|---|---|\n")
        for r in rows:
            f.write("| %s | %s | %s | %s | %s |\n" % tuple(x.replace("|", "/") for x in r))
    print("%d cells, %d failed, %.0f s; table in %s" % (len(rows), failed,
                                                         time.monotonic() - began, a.results))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
