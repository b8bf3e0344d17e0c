#!/usr/bin/env bash
# CPU of `lvctl live --format ts` beside `--format private` on the same simulator stream, both
# running at once for the same time (process user + system time, from the shell's accounting),
# and the time from starting `lvctl live --output - | ffmpeg -i -` to ffmpeg's first picture.
# The simulator's own test picture compresses to far less than 8 Mbit/s, so the stream is a
# noisy 1080p H.264 made by ffmpeg at the bit rate, wrapped in the private start-code format
# here and replayed by lvsim --file at its frame rate.
# Usage: bench/live_format_cpu.sh [BUILD_DIR (build/release)] [SECONDS (20)] [BITRATE (8M)]
set -euo pipefail

build=${1:-build/release}
seconds=${2:-20}
bitrate=${3:-8M}
lvsim=$build/tools/lvsim/lvsim
lvctl=$build/tools/lvctl/lvctl
[[ -x $lvsim && -x $lvctl ]] || { echo "build lvsim and lvctl in $build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export LIVEVIEW_DEFAULT_PASSWORD=bench-pass LIVEVIEW_PASSWORD=bench-pass

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t" -t 12 \
    -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -bf 0 -b:v "$bitrate" \
    -maxrate "$bitrate" -bufsize "$bitrate" -x264-params aud=1 -f h264 "$work/noise.264"
python3 - "$work/noise.264" "$work/noise.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# Access units begin at their delimiter (00 00 00 01 09); key frames hold an IDR slice (type 5).
aud = b"\x00\x00\x00\x01\x09"
starts = []
i = data.find(aud)
while i >= 0:
    starts.append(i)
    i = data.find(aud, i + 1)
out = bytearray()
seq = 0
for n, s in enumerate(starts):
    unit = data[s:starts[n + 1] if n + 1 < len(starts) else len(data)]
    key = any((unit[j + 3] & 0x1F) == 5 for j in range(len(unit) - 4) if unit[j:j + 3] == b"\0\0\1")
    size = len(unit).to_bytes(3, "little")
    if key:
        out += b"\0\0\1\xFC" + bytes([1, 25, 240, 135]) + (0).to_bytes(4, "little") + size + bytes([seq])
    else:
        out += b"\0\0\1\xFD" + size + bytes([seq])
    out += unit
    seq = (seq + 1) & 0xFF
open(sys.argv[2], "wb").write(out)
PY
"$lvsim" --listen 127.0.0.1:0 --file "$work/noise.bin" --fps 25 --bitrate "$bitrate" \
    >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening 127.0.0.1://p' "$work/sim.out")
[[ -n $port ]] || { echo "lvsim did not start" >&2; exit 1; }

run() {  # FORMAT: prints "user system" seconds of one lvctl live run
    local format=$1
    TIMEFORMAT='%U %S'
    { time "$lvctl" live 127.0.0.1 --port "$port" --seconds "$seconds" --format "$format" \
          --output "$work/out.$format" 2>"$work/$format.err"; } 2>"$work/$format.time"
}
run private & a=$!
run ts & b=$!
wait "$a" "$b"

cpu() { awk '{ printf "%.3f", $1 + $2 }' "$work/$1.time"; }
private=$(cpu private)
ts=$(cpu ts)
bytes=$(stat -c %s "$work/out.private")
awk -v p="$private" -v t="$ts" -v s="$seconds" -v b="$bytes" 'BEGIN {
    printf "stream: %.2f Mbit/s for %d s\n", b * 8 / s / 1e6, s
    printf "private: %.3f s CPU = %.2f %% of one core\n", p, 100 * p / s
    printf "ts:      %.3f s CPU = %.2f %% of one core\n", t, 100 * t / s
    printf "ts beyond private: %.2f %% of one core\n", 100 * (t - p) / s
}'
grep -h "^wrote" "$work/ts.err" || true

# First picture through a pipe: from the start of the pipeline (login included) to ffmpeg's
# first framemd5 line. ffmpeg reading MPEG-TS from a pipe probes for 5 s of stream unless told
# less (-analyzeduration); Matroska announces its tracks in its header.
first_picture() {  # FORMAT [FFMPEG INPUT OPTIONS...]
    local format=$1
    shift
    local start
    start=$(date +%s%N)
    "$lvctl" live 127.0.0.1 --port "$port" --seconds 30 --format "$format" --output - \
        2>/dev/null | ffmpeg -v error "$@" -i - -frames:v 1 -f framemd5 - 2>/dev/null |
        grep -qv '^#' || true
    echo "first picture through the pipe, $format $*: $(( ($(date +%s%N) - start) / 1000000 )) ms"
}
first_picture ts
first_picture ts -analyzeduration 200000
first_picture mkv
