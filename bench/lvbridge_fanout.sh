#!/usr/bin/env bash
# lvbridge under load, in one run: 16 device streams of 4 Mbit/s (four lvsim processes of four
# channels, replaying one 2160p recording) fanned out to 4 RTSP clients each (64 ffmpeg clients
# copying the stream, no decoding), then the time to the first picture on idle streams.
#
#   bench/lvbridge_fanout.sh [BUILD_DIR] [SECONDS]     (default build/release, 30)
#
# Prints lvbridge's CPU over the window (from /proc, in cores), what each client got against
# what the source sent, frame gaps (a missing frame shows as a timestamp step over 1.5 frames),
# the frames the bridge dropped, and the first-picture times (ffmpeg started -> first picture
# written, so ffmpeg's own start-up is included).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-30}
fps=25
lvsim=$build/tools/lvsim/lvsim
lvctl=$build/tools/lvctl/lvctl
lvbridge=$build/tools/lvbridge/lvbridge
for p in "$lvsim" "$lvctl" "$lvbridge"; do
  [[ -x $p ]] || { echo "missing $p: cmake --build $build --target lvsim lvctl lvbridge" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port_of() {  # waits for "listening ...:PORT" in a file and prints the port
  local file=$1 key=$2
  for _ in $(seq 1 200); do
    if grep -q "$key" "$file" 2>/dev/null; then
      sed -n "s/.*$key[^:]*:\([0-9]*\).*/\1/p" "$file" | head -1
      return
    fi
    sleep 0.05
  done
  echo "no listening line in $file" >&2
  exit 1
}

# One recording of a 4 Mbit/s 2160p stream (the test picture needs the size to fill the rate), replayed by every simulator (no encoding during the run).
"$lvsim" --listen 127.0.0.1:0 --size 3840x2160 --bitrate 4M >"$work/rec-sim.out" 2>/dev/null &
recsim=$!
pids+=("$recsim")
recport=$(port_of "$work/rec-sim.out" "listening")
"$lvctl" live 127.0.0.1 --port "$recport" --seconds 8 --output "$work/rec.bin" 2>"$work/rec.log"
kill "$recsim"
echo "recording: $(tail -1 "$work/rec.log")"

printf 'bench\n' >"$work/dev.pw"
printf 'viewer:bench-pass\n' >"$work/clients"
chmod 600 "$work/dev.pw" "$work/clients"
devices=""
for d in 1 2 3 4; do
  LIVEVIEW_DEFAULT_PASSWORD=bench "$lvsim" --listen 127.0.0.1:0 --file "$work/rec.bin" \
    --fps $fps --channels 4 --max-clients 256 >"$work/sim$d.out" 2>"$work/sim$d.err" \
    < /dev/null &
  pids+=("$!")
  port=$(port_of "$work/sim$d.out" "listening")
  [[ -n $devices ]] && devices+=", "
  devices+="{\"name\": \"dev$d\", \"address\": \"127.0.0.1\", \"port\": $port, \"password_file\": \"dev.pw\", \"channels\": [1, 2, 3, 4]}"
done
cat >"$work/lvbridge.json" <<JSON
{"auth": "digest", "clients_file": "clients", "devices": [$devices]}
JSON
"$lvbridge" --config "$work/lvbridge.json" --listen 127.0.0.1:0 --status-listen 127.0.0.1:0 \
  --http-listen 127.0.0.1:0 --linger 2 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!
pids+=("$bridge")
rtsp=$(port_of "$work/bridge.out" "rtsp=")
status=$(sed -n 's/.*status=[^:]*:\([0-9]*\).*/\1/p' "$work/bridge.out")

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
frames=$((seconds * fps))
start_wall=$(date +%s.%N)
start_ticks=$(cpu_ticks "$bridge")
clients=()
for d in 1 2 3 4; do
  for ch in 1 2 3 4; do
    for c in 1 2 3 4; do
      out="$work/client-$d-$ch-$c.crc"
      ffmpeg -nostdin -loglevel error -rtsp_transport tcp \
        -i "rtsp://viewer:bench-pass@127.0.0.1:$rtsp/dev$d/$ch" -frames:v "$frames" -c copy \
        -f framecrc - >"$out" 2>"$out.err" &
      clients+=("$!")
    done
  done
done
pids+=("${clients[@]}")
failed=0
for p in "${clients[@]}"; do wait "$p" || failed=$((failed + 1)); done
end_wall=$(date +%s.%N)
end_ticks=$(cpu_ticks "$bridge")
hz=$(getconf CLK_TCK)
"$lvbridge" --status --status-listen "127.0.0.1:$status" >"$work/status.json"

total=0; pictures=0; short=0; gaps=0
for f in "$work"/client-*.crc; do
  n=$(grep -vc '^#' "$f" || true)
  total=$((total + n))
  [[ $n -lt $frames ]] && short=$((short + 1))
  # framecrc: stream, dts, pts, duration, size, crc. A picture's parameter sets may come as
  # packets of their own with its time, so pictures are counted by distinct times; a step
  # over 1.5 frame periods between them is a lost picture.
  read -r p g < <(grep -v '^#' "$f" | awk -F', *' -v period=$((90000 / fps)) '
    !($2 in seen) {seen[$2] = 1; p++; if (p > 1 && $2 - prev > 1.5 * period) g++; prev = $2}
    END {print p + 0, g + 0}')
  pictures=$((pictures + p))
  gaps=$((gaps + g))
done
dropped=$(grep -o '"frames_dropped":[0-9]*' "$work/status.json" | awk -F: '{s += $2} END {print s + 0}')
bytes=$(grep -o '"bytes_in":[0-9]*' "$work/status.json" | awk -F: '{s += $2} END {print s + 0}')
wall=$(echo "$end_wall - $start_wall" | bc -l)
awk -v t="$((end_ticks - start_ticks))" -v hz="$hz" -v w="$wall" -v b="$bytes" -v total="$total" \
    -v want="$((64 * frames))" -v short="$short" -v gaps="$gaps" -v failed="$failed" \
    -v dropped="$dropped" -v pictures="$pictures" 'BEGIN {
  printf "fan-out: 16 streams x 4 clients, %.1f s: lvbridge CPU %.3f cores (%.1f %% of one)\n", w, t / hz / w, 100 * t / hz / w
  printf "  device input %.2f Mbit/s per stream (all bytes in / 16 / window)\n", b * 8 / 16 / w / 1e6
  printf "  packets received %d of %d (%d pictures by distinct times), clients short %d, picture gaps %d, clients failed %d, frames the bridge dropped %d\n", total, want, pictures, short, gaps, failed, dropped
}'

# First picture on an idle stream: the streams are let go after the linger; each try starts a
# client on a stream whose device is not held, and times it to its first picture.
sleep 3
until ! grep -q '"state":"streaming"' <("$lvbridge" --status --status-listen "127.0.0.1:$status"); do sleep 0.2; done
# ffmpeg's own probing (it reads about a second of frames to guess the rate before its first
# picture) is shown apart: once with its defaults, once told not to probe.
first_picture() {  # label, channel, ffmpeg input options...
  local label=$1 ch=$2
  shift 2
  local times=()
  for d in 1 2 3 4; do
    local t0 t1
    t0=$(date +%s.%N)
    ffmpeg -nostdin -loglevel error "$@" -rtsp_transport tcp \
      -i "rtsp://viewer:bench-pass@127.0.0.1:$rtsp/dev$d/$ch" -frames:v 1 -f framemd5 - >/dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" '{a[NR] = $1} END {
    printf "first picture on an idle stream, %s (%d tries): median %.3f s, max %.3f s\n", label, NR, a[int((NR + 1) / 2)], a[NR]
  }'
}
first_picture "ffmpeg defaults" 1
first_picture "ffmpeg -probesize 32 -analyzeduration 0" 2 -probesize 32 -analyzeduration 0
