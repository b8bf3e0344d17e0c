#!/usr/bin/env bash
# The viewer beside other players on the same streams, in one run, on a private Xvfb display:
# LiveView (from lvsim, its own protocol) and mpv --vo=x11 and ffplay (from the same lvsim
# through lvbridge's RTSP) and VLC --vout=xcb_x11 (the same stream as MPEG-TS from lvctl live:
# Debian's VLC has no RTSP client), one player at a time, interleaved over REPEATS rounds,
# each player's window the size of LiveView's drawing area. Every lvsim replays one recording
# made at the start of the run, so all players get the same encoded content. Prints each
# player's CPU (cores, from /proc, its own process only) per stream and round, the mean, and
# LiveView's CPU over each peer's.
#
#   bench/viewer_vs_peers.sh            BENCH_SECONDS (default 15) per measurement,
#                                       REPEATS (default 3), RELEASE_DIR (build/release),
#                                       STREAMS (default "1920x1080:6M 720x576:2M")
#
# A peer that is not installed is left out (scripts/bootstrap.sh --bench installs mpv and VLC).
# VLC refuses to run as root: as root it runs as the user nobody.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${RELEASE_DIR:-build/release}
seconds=${BENCH_SECONDS:-15}
repeats=${REPEATS:-3}
streams=${STREAMS:-"1920x1080:6M 720x576:2M"}
lvsim=$build/tools/lvsim/lvsim
lvctl=$build/tools/lvctl/lvctl
lvbridge=$build/tools/lvbridge/lvbridge
liveview=$build/app/liveview
for p in "$lvsim" "$lvctl" "$lvbridge" "$liveview"; do
  [[ -x $p ]] || { echo "viewer_vs_peers: $p is missing; run make build" >&2; exit 1; }
done
for t in Xvfb ffmpeg; do
  command -v "$t" >/dev/null || { echo "viewer_vs_peers: $t is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done
players=(liveview)
command -v mpv >/dev/null && players+=(mpv)
command -v cvlc >/dev/null && players+=(vlc)
command -v ffplay >/dev/null && players+=(ffplay)

work=$(mktemp -d)
chmod 755 "$work"
pids=()
xvfb_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [[ -n $xvfb_pid ]] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "viewer_vs_peers: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
export SDL_AUDIODRIVER=dummy XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$work/run" && chmod 700 "$work/run"
hz=$(getconf CLK_TCK)

port_of() {  # port_of FILE KEY: waits for "KEY...:PORT" in FILE
  for _ in $(seq 1 300); do
    if grep -q "$2" "$1" 2>/dev/null; then
      sed -n "s/.*$2[^:]*:\([0-9]*\).*/\1/p" "$1" | head -1
      return
    fi
    sleep 0.05
  done
  echo "viewer_vs_peers: no listening line in $1" >&2
  exit 1
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
stop_pid() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
as_user() { if [[ $(id -u) == 0 ]]; then runuser -u nobody -- "$@"; else "$@"; fi; }

printf 'bench\n' >"$work/dev.pw"
printf 'viewer:bench-pass\n' >"$work/clients"
chmod 600 "$work/dev.pw" "$work/clients"

declare -A sum
for s in $streams; do
  IFS=: read -r size rate <<<"$s"
  # One recording of the stream, replayed by the device every player watches.
  "$lvsim" --listen 127.0.0.1:0 --size "$size" --bitrate "$rate" >"$work/rec.out" 2>/dev/null &
  rec=$!
  "$lvctl" live 127.0.0.1 --port "$(port_of "$work/rec.out" listening)" --seconds 12 \
    --output "$work/rec.bin" 2>"$work/rec.log"
  stop_pid "$rec"
  LIVEVIEW_DEFAULT_PASSWORD=bench "$lvsim" --listen 127.0.0.1:0 --file "$work/rec.bin" --fps 25 \
    --max-clients 64 >"$work/sim.out" 2>"$work/sim.err" </dev/null &
  sim=$!
  pids+=("$sim")
  simport=$(port_of "$work/sim.out" listening)
  cat >"$work/lvbridge.json" <<JSON
{"auth": "digest", "clients_file": "clients", "devices": [{"name": "cam", "address": "127.0.0.1", "port": $simport, "password_file": "dev.pw", "channels": [1]}]}
JSON
  "$lvbridge" --config "$work/lvbridge.json" --listen 127.0.0.1:0 --status-listen 127.0.0.1:0 \
    --http-listen 127.0.0.1:0 --linger 30 >"$work/bridge.out" 2>"$work/bridge.err" &
  bridge=$!
  pids+=("$bridge")
  url="rtsp://viewer:bench-pass@127.0.0.1:$(port_of "$work/bridge.out" rtsp=)/cam/1"
  mkdir -p "$work/config"
  echo "{\"devices\":[{\"name\":\"cam\",\"host\":\"127.0.0.1\",\"port\":$simport,\"user\":\"admin\",\"channels\":1}]}" \
    >"$work/config/devices.json"

  area=
  for round in $(seq "$repeats"); do
    for player in "${players[@]}"; do
      case $player in
        liveview)
          rm -f "$work/stats"
          LIVEVIEW_DEFAULT_PASSWORD=bench "$liveview" --config-dir "$work/config" --stats "$work/stats" \
            --layout 1 --view cam:1 >"$work/liveview.log" 2>&1 &
          pid=$! ;;
        mpv)
          mpv --no-config --vo=x11 --no-audio --rtsp-transport=tcp --geometry="${area:-1280x720}" \
            --autofit="${area:-1280x720}" "$url" >"$work/mpv.log" 2>&1 &
          pid=$! ;;
        vlc)
          # Debian's VLC has no RTSP client: it reads the same stream as MPEG-TS from lvctl.
          "$lvctl" live 127.0.0.1 --port "$simport" --password-file "$work/dev.pw" --format ts \
            --output - 2>"$work/lvctl.log" |
            as_user cvlc --vout=xcb_x11 --no-audio --no-video-title-show --width="${area%x*}" \
              --height="${area#*x}" - >"$work/vlc.log" 2>&1 &
          pid=$! ;;
        ffplay)
          ffplay -loglevel error -an -rtsp_transport tcp -x "${area%x*}" -y "${area#*x}" "$url" \
            >"$work/ffplay.log" 2>&1 &
          pid=$! ;;
      esac
      pids+=("$pid")
      sleep 4  # connect, the first key frame, the display's start
      if [[ $player == liveview ]]; then
        area=$(sed -n 's/^tile=0 .* area=\([0-9]*x[0-9]*\).*/\1/p' "$work/stats" 2>/dev/null | head -1)
        [[ -n $area ]] || area=1280x720
      fi
      # The player's own process (VLC runs below runuser and the pipeline's shell).
      target=$pid
      if [[ $player == vlc ]]; then
        for c in $(descendants "$pid"); do
          [[ $(cat "/proc/$c/comm" 2>/dev/null) == vlc ]] && target=$c
        done
      fi
      [[ -r /proc/$target/stat ]] || { echo "viewer_vs_peers: $player ended early:" >&2; tail -5 "$work/$player.log" >&2; exit 1; }
      t0=$(ticks "$target")
      sleep "$seconds"
      t1=$(ticks "$target")
      cores=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f", d / hz / s }')
      printf '%-10s %-7s round %d: %6.3f cores (area %s)\n' "$size@$rate" "$player" "$round" "$cores" "$area"
      sum[$s:$player]=$(awk -v a="${sum[$s:$player]:-0}" -v b="$cores" 'BEGIN { print a + b }')
      stop_pid "$target"
      stop_pid "$pid"
      [[ $player == vlc ]] && pkill -P $$ -f "lvctl live" 2>/dev/null || true
    done
  done
  lv=$(awk -v a="${sum[$s:liveview]}" -v n="$repeats" 'BEGIN { print a / n }')
  printf '%-10s %-7s mean %6.3f cores\n' "$size@$rate" liveview "$lv"
  for player in "${players[@]:1}"; do
    mean=$(awk -v a="${sum[$s:$player]}" -v n="$repeats" 'BEGIN { printf "%.3f", a / n }')
    ratio=$(awk -v l="$lv" -v p="$mean" 'BEGIN { if (p > 0) printf "%.2f", l / p; else print "-" }')
    printf '%-10s %-7s mean %6.3f cores   liveview / %s = %s\n' "$size@$rate" "$player" "$mean" "$player" "$ratio"
  done
  stop_pid "$bridge"
  stop_pid "$sim"
done
