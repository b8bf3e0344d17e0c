#!/usr/bin/env python3
"""Makes the interop corpus: streams from real encoders (ffmpeg's libx264, libx265 and mpeg4)
with the variations cameras use, each as an elementary stream, TS, Matroska and MP4, and in the
devices' two private formats (lvpack, tools/interop/DevicePack.cpp) for lvsim --file.

    make_corpus.py --lvpack PATH --out DIR [--short]

--short: one small stream per variation (the CI form). Prints one line per stream made; the
list goes to DIR/corpus.json. Nothing is downloaded: ffmpeg's lavfi test sources are the input.
"""

import argparse
import json
import os
import subprocess
import sys

FFMPEG = os.environ.get("FFMPEG", "ffmpeg")

# name, codec, size, frames, ffmpeg video options, extra: rate, audio, cut (frames dropped from
# the start of the elementary stream: a stream that begins mid-GOP), vfr, tags.
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
X265 = ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
MPEG4 = ["-c:v", "mpeg4", "-b:v", "1500k", "-flags", "+bitexact"]


def x265(params):
    return X265 + ["-x265-params", "log-level=error:" + params]


FULL = [
    dict(name="h264_slices1", codec="h264", size="1280x720", video=X264 + ["-g", "25", "-x264-params", "slices=1"]),
    dict(name="h264_slices4", codec="h264", size="1280x720", video=X264 + ["-g", "25", "-x264-params", "slices=4"]),
    dict(name="h264_slices8", codec="h264", size="1920x1080", video=X264 + ["-g", "25", "-x264-params", "slices=8"]),
    dict(name="h264_bframes", codec="h264", size="1280x720", video=X264 + ["-g", "25", "-bf", "2"]),
    dict(name="h264_sei_aud", codec="h264", size="704x576", video=X264 + ["-g", "25", "-x264-params", "aud=1"]),
    dict(name="h264_gop4s", codec="h264", size="704x576", frames=200, video=X264 + ["-g", "100"]),
    dict(name="h264_longstart", codec="h264", size="704x576", frames=125, cut=13,
         video=X264 + ["-g", "50", "-x264-params", "aud=1"]),
    dict(name="h264_2997", codec="h264", size="640x480", rate="30000/1001", video=X264 + ["-g", "30"]),
    dict(name="h264_vfr", codec="h264", size="640x480", vfr=True, video=X264 + ["-g", "25"]),
    dict(name="h264_2304x1296", codec="h264", size="2304x1296", frames=50, video=X264 + ["-g", "25"]),
    dict(name="h264_2560x1440", codec="h264", size="2560x1440", frames=50, video=X264 + ["-g", "25"]),
    dict(name="h264_2688x1520", codec="h264", size="2688x1520", frames=50, video=X264 + ["-g", "25"]),
    dict(name="h264_crop1078", codec="h264", size="1920x1078", frames=50, video=X264 + ["-g", "25"]),
    dict(name="h264_crop486", codec="h264", size="720x486", video=X264 + ["-g", "25"]),
    dict(name="h265_slices", codec="h265", size="1280x720", video=x265("slices=4:keyint=25")),
    dict(name="h265_wpp", codec="h265", size="1280x720", video=x265("wpp=1:keyint=25")),
    dict(name="h265_4k", codec="h265", size="3840x2160", frames=25, video=x265("keyint=25")),
    dict(name="mpeg4_bvop", codec="mpeg4", size="704x576", video=MPEG4 + ["-g", "25", "-bf", "2"]),
    dict(name="h264_alaw", codec="h264", size="352x288", audio="pcm_alaw", video=X264 + ["-g", "25"]),
    dict(name="h264_mulaw", codec="h264", size="352x288", audio="pcm_mulaw", video=X264 + ["-g", "25"]),
    dict(name="h264_pcm", codec="h264", size="352x288", audio="pcm_s16le", video=X264 + ["-g", "25"]),
]

# One small stream per variation, for CI (MPEG-4 without B-VOPs: see the README's open items).
SHORT = [
    dict(name="h264_slices4", codec="h264", size="640x360", frames=50, video=X264 + ["-g", "25", "-x264-params", "slices=4"]),
    dict(name="h264_bframes", codec="h264", size="352x288", frames=50, video=X264 + ["-g", "25", "-bf", "2"]),
    dict(name="h264_sei_aud", codec="h264", size="352x288", frames=50, video=X264 + ["-g", "25", "-x264-params", "aud=1"]),
    dict(name="h264_longstart", codec="h264", size="352x288", frames=75, cut=13,
         video=X264 + ["-g", "50", "-x264-params", "aud=1"]),
    dict(name="h264_2997", codec="h264", size="352x288", frames=50, rate="30000/1001", video=X264 + ["-g", "30"]),
    dict(name="h264_crop", codec="h264", size="640x358", frames=50, video=X264 + ["-g", "25"]),
    dict(name="h265_slices", codec="h265", size="640x360", frames=50, video=x265("slices=4:keyint=25")),
    dict(name="mpeg4", codec="mpeg4", size="352x288", frames=50, video=MPEG4 + ["-g", "25"]),
]

ES_FORMAT = {"h264": ("h264", ".264"), "h265": ("hevc", ".265"), "mpeg4": ("m4v", ".m4v")}


def run(cmd):
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")[-1500:]))
    return r.stdout


def cut_annexb(data, frames):
    """The stream from its `frames`-th access unit on (access units begin at AUD NAL units)."""
    starts = []
    i = data.find(b"\x00\x00\x01\x09")
    while i >= 0:
        starts.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
        i = data.find(b"\x00\x00\x01\x09", i + 4)
    if len(starts) <= frames:
        raise RuntimeError("only %d access units" % len(starts))
    return data[starts[frames]:]


def cut_startcode(data, frames):
    """A start-code stream from its `frames`-th video frame on (headers 00 00 01 FC / FD)."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        if data[i + 3:i + 4] in (b"\xfc", b"\xfd"):
            starts.append(i)
        i += 3
    if len(starts) <= frames:
        raise RuntimeError("only %d video frames" % len(starts))
    return data[starts[frames]:]


def make(stream, out, lvpack):
    name = stream["name"]
    frames = str(stream.get("frames", 100))
    rate = stream.get("rate", "25")
    src = ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=%s" % (stream["size"], rate)]
    if stream.get("audio"):
        src += ["-f", "lavfi", "-i", "sine=frequency=997:sample_rate=8000"]
    fmt, ext = ES_FORMAT[stream["codec"]]
    base = os.path.join(out, name)
    files = {}
    ff = [FFMPEG, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"]
    # The Matroska file first: it carries the timing (and the sound) of every variation.
    audio = ["-c:a", stream["audio"], "-ac", "1", "-shortest"] if stream.get("audio") else ["-an"]
    timing = ["-vf", "setpts='N/25/TB+0.013*mod(N\\,3)/TB'", "-fps_mode", "vfr"] if stream.get("vfr") else []
    run(ff + src + ["-frames:v", frames] + timing + stream["video"] + audio + [base + ".mkv"])
    files["mkv"] = base + ".mkv"
    # MPEG-4's VOL lives in the container's header: the elementary stream and the TS (whose
    # muxer carries no header) get it in front of each key frame, as cameras send it.
    vol = ["-bsf:v", "dump_extra=freq=keyframe"] if stream["codec"] == "mpeg4" else []
    run(ff + ["-i", base + ".mkv", "-map", "0:v", "-c", "copy"] + vol + ["-f", fmt, base + ext])
    files["es"] = base + ext
    # TS carries G.711 sound but no 16-bit PCM: that stream's TS has its pictures only.
    pcm = stream.get("audio") == "pcm_s16le"
    run(ff + ["-i", base + ".mkv", "-map", "0:v" if pcm else "0", "-c", "copy"] + vol +
        [base + ".ts"])
    files["ts"] = base + ".ts"
    run(ff + ["-i", base + ".mkv", "-map", "0", "-c", "copy", base + ".mp4"])
    files["mp4"] = base + ".mp4"
    for kind in ("startcode", "zxav"):
        path = "%s.%s.bin" % (base, kind)
        run([lvpack, files["mkv"], path, kind])
        files[kind] = path
    if stream.get("cut"):
        # A stream that begins mid-GOP: the elementary stream and the start-code stream lose
        # their first frames; the containers (whose muxers need the first key frame's
        # timestamps) and ZXAV are not made for it.
        with open(files["es"], "rb") as f:
            data = cut_annexb(f.read(), stream["cut"])
        with open(files["es"], "wb") as f:
            f.write(data)
        with open(files["startcode"], "rb") as f:
            data = cut_startcode(f.read(), stream["cut"])
        with open(files["startcode"], "wb") as f:
            f.write(data)
        for kind in ("ts", "mkv", "mp4", "zxav"):
            os.unlink(files.pop(kind))
    entry = dict(stream)
    entry["files"] = files
    return entry


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--lvpack", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--short", action="store_true")
    p.add_argument("--only", help="a stream name: make that one alone")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    made = []
    for stream in SHORT if a.short else FULL:
        if a.only and stream["name"] != a.only:
            continue
        made.append(make(stream, a.out, a.lvpack))
        print("made %s (%s %s)" % (stream["name"], stream["codec"], stream["size"]), flush=True)
    with open(os.path.join(a.out, "corpus.json"), "w") as f:
        json.dump(made, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
