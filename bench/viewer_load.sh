#!/usr/bin/env bash
# The viewer under load, beside ffplay in the same run, and how fast it marks lost devices and
# shows them again. Starts lvsim instances and the real viewer (release build) on a private
# Xvfb display, and reads the viewer's --stats file.
#
#   1. 16 tiles of 352x288 H.264 at 25 fps from 4 devices: the viewer's CPU (cores) and RSS,
#      each tile's frame rate; then 16 ffplay windows playing a 352x288 25 fps H.264 file.
#   2. 4 tiles of 1920x1080: the same, beside 4 ffplay windows of a 1080p file.
#   3. From a device's close to the lost mark; from a freeze (SIGSTOP) to the stalled and lost
#      marks (LIVEVIEW_STALL_SECONDS); from the device's return to pictures.
#
# ffplay cannot read the devices' own stream format, so it plays an H.264 file of the same
# size, rate and bit rate made by ffmpeg for the run.
#
# BENCH_SECONDS (default 20): the length of each measurement; BENCH_STALL_SECONDS (default 5):
# the viewer's LIVEVIEW_STALL_SECONDS; RELEASE_DIR (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${RELEASE_DIR:-build/release}
seconds=${BENCH_SECONDS:-20}
stall=${BENCH_STALL_SECONDS:-5}
lvsim=$build/tools/lvsim/lvsim
liveview=$build/app/liveview
for p in "$lvsim" "$liveview"; do
  [[ -x $p ]] || { echo "viewer_load: $p is missing; run make build" >&2; exit 1; }
done
for t in Xvfb ffmpeg ffplay; do
  command -v "$t" >/dev/null || { echo "viewer_load: $t is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
xvfb_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [[ -n $xvfb_pid ]] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "viewer_load: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
export SDL_AUDIODRIVER=dummy XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$work/run" && chmod 700 "$work/run"

hz=$(getconf CLK_TCK)
now_ms() { date +%s%3N; }

# start_sim NAME ARGS...: an lvsim on a free port (or the --listen in ARGS); sets port_NAME.
start_sim() {
  local name=$1; shift
  "$lvsim" --listen 127.0.0.1:0 "$@" >"$work/$name.out" 2>"$work/$name.log" &
  local pid=$!
  pids+=("$pid")
  eval "pid_$name=$pid"
  local port=
  for _ in $(seq 200); do
    port=$(sed -n 's/^listening [0-9.]*:\([0-9]*\).*/\1/p' "$work/$name.out" | head -n 1)
    [[ -n $port ]] && break
    sleep 0.05
  done
  [[ -n $port ]] || { echo "viewer_load: lvsim $name did not start" >&2; cat "$work/$name.log" >&2; exit 1; }
  eval "port_$name=$port"
}

# write_devices NAME:PORT:CHANNELS[:HOST]...: the viewer's devices file.
write_devices() {
  local first=1
  mkdir -p "$work/config"
  {
    echo '{"devices":['
    for d in "$@"; do
      IFS=: read -r n p c h <<<"$d"
      [[ $first == 1 ]] || echo ','
      first=0
      echo "{\"name\":\"$n\",\"host\":\"${h:-127.0.0.1}\",\"port\":$p,\"user\":\"admin\",\"channels\":$c}"
    done
    echo ']}'
  } >"$work/config/devices.json"
}

start_viewer() {
  rm -f "$work/stats"
  LIVEVIEW_STALL_SECONDS=$stall "$liveview" --config-dir "$work/config" --stats "$work/stats" "$@" \
    >"$work/liveview.log" 2>&1 &
  viewer_pid=$!
  pids+=("$viewer_pid")
}

stop_pid() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# count_state STATE: tiles in that state now.
count_state() { grep -c "state=$1 " "$work/stats" 2>/dev/null || true; }

# wait_for CONDITION-COMMAND TIMEOUT-S: polls every 20 ms.
wait_for() {
  local deadline=$(( $(now_ms) + $2 * 1000 ))
  while ! eval "$1"; do
    (( $(now_ms) < deadline )) || return 1
    sleep 0.02
  done
}

ticks() { local t=0; for p in "$@"; do t=$(( t + $(awk '{print $14 + $15}' "/proc/$p/stat") )); done; echo "$t"; }
rss_mb() { local k=0; for p in "$@"; do k=$(( k + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status") )); done; echo $(( k / 1024 )); }
presents() { sed -n 's/.* presents=\([0-9]*\).*/\1/p' "$work/stats"; }

# measure LABEL PIDS...: CPU in cores over $seconds and RSS at the end.
measure() {
  local label=$1; shift
  local t0; t0=$(ticks "$@")
  sleep "$seconds"
  local t1; t1=$(ticks "$@")
  local cores; cores=$(awk -v d=$(( t1 - t0 )) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", d / hz / s }')
  printf '%-44s %6s cores  %6s MB RSS\n' "$label" "$cores" "$(rss_mb "$@")"
}

# viewer_load LABEL TILES VIEWS: the viewer's CPU, RSS and per-tile frame rates.
viewer_load() {
  local label=$1 tiles=$2 views=$3
  start_viewer --layout "$tiles" --view "$views"
  wait_for "[[ \$(count_state live) -ge $tiles ]]" 60 ||
    { echo "viewer_load: not every tile went live:" >&2; cat "$work/stats" >&2; exit 1; }
  sleep 3  # the display's prefill and the decoders' start
  mapfile -t p0 < <(presents)
  measure "$label: liveview" "$viewer_pid"
  mapfile -t p1 < <(presents)
  local min=1000 max=0 list=""
  for i in "${!p1[@]}"; do
    local fps; fps=$(awk -v a="${p0[$i]}" -v b="${p1[$i]}" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / s }')
    list+=" $fps"
    min=$(awk -v a="$min" -v b="$fps" 'BEGIN { print (b < a) ? b : a }')
    max=$(awk -v a="$max" -v b="$fps" 'BEGIN { print (b > a) ? b : a }')
  done
  echo "    frames per second per tile (min $min, max $max):$list"
  stop_pid "$viewer_pid"
}

# ffplay_load LABEL COUNT FILE W H: COUNT ffplay windows of W x H playing FILE in a loop.
ffplay_load() {
  local label=$1 count=$2 file=$3 w=$4 h=$5 fp=()
  for _ in $(seq "$count"); do
    ffplay -loglevel quiet -an -loop 0 -x "$w" -y "$h" "$file" &
    fp+=("$!")
    pids+=("$!")
  done
  sleep 3
  measure "$label: $count x ffplay" "${fp[@]}"
  for p in "${fp[@]}"; do stop_pid "$p"; done
}

echo "viewer_load: $seconds s per measurement on $(nproc) processors, display $DISPLAY"

# ---- 1: 16 CIF tiles from 4 devices ----
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=352x288:rate=25" -t 30 -c:v libx264 -b:v 512k \
  -g 25 -pix_fmt yuv420p -y "$work/cif.mp4"
for d in a b c d; do start_sim "$d" --channels 4; done
write_devices "a:$port_a:4" "b:$port_b:4" "c:$port_c:4" "d:$port_d:4"
viewer_load "16 x 352x288 H.264 25 fps (4 devices)" 16 "a:*,b:*,c:*,d:*"
ffplay_load "16 x 352x288 H.264 25 fps" 16 "$work/cif.mp4" 352 288
for d in a b c d; do eval "stop_pid \$pid_$d"; done

# ---- 2: 4 tiles of 1080p ----
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 20 -c:v libx264 -b:v 4M \
  -g 25 -pix_fmt yuv420p -y "$work/hd.mp4"
for d in e f g h; do start_sim "$d" --channels 1 --size 1920x1080 --bitrate 4M; done
write_devices "e:$port_e:1" "f:$port_f:1" "g:$port_g:1" "h:$port_h:1"
viewer_load "4 x 1920x1080 H.264 25 fps (4 devices)" 4 "e:1,f:1,g:1,h:1"
ffplay_load "4 x 1920x1080 H.264 25 fps" 4 "$work/hd.mp4" 960 540
for d in e f g h; do eval "stop_pid \$pid_$d"; done

# ---- 3: ten devices that do not answer ----
# Five accept the connection and never answer the login; five are at an address of the
# documentation range, which nothing answers. The window's event loop must not stall meanwhile.
list=()
views=()
for i in 0 1 2 3 4; do
  start_sim "n$i" --no-login-answer
  eval "list+=(\"n$i:\$port_n$i:1\")"
  list+=("u$i:$(( 34567 + i )):1:192.0.2.1")
  views+=("n$i:1" "u$i:1")
done
write_devices "${list[@]}"
start_viewer --layout 16 --view "$(IFS=,; echo "${views[*]}")"
wait_for "[[ -s '$work/stats' ]]" 30
sleep 12  # past the login time-out of the silent ones: every attempt and its retry start
echo "10 unreachable devices, event loop lag max:  $(sed -n 's/^loop lag-ms-max=//p' "$work/stats") ms (last 10 s)"
stop_pid "$viewer_pid"
for i in 0 1 2 3 4; do eval "stop_pid \$pid_n$i"; done

# ---- 4: reaction times ----
start_sim x --channels 1
start_sim y --channels 1
write_devices "x:$port_x:1" "y:$port_y:1"
start_viewer --layout 4 --view "x:1,y:1"
wait_for "[[ \$(count_state live) -ge 2 ]]" 60 || { echo "viewer_load: views did not go live" >&2; exit 1; }
sleep 2
t0=$(now_ms)
stop_pid "$pid_x"
wait_for "grep -q 'tile=0 .*state=lost' '$work/stats'" 30
echo "close to lost mark:                          $(( $(now_ms) - t0 )) ms"

t0=$(now_ms)
kill -STOP "$pid_y"
wait_for "grep -q 'tile=1 .*state=stalled' '$work/stats'" 30
echo "freeze to stalled mark:                      $(( $(now_ms) - t0 )) ms"
wait_for "grep -q 'tile=1 .*state=lost' '$work/stats'" 60
echo "freeze to lost mark (stall limit ${stall} s):         $(( $(now_ms) - t0 )) ms"
kill -CONT "$pid_y"

# The closed device returns on its port; the back-off step still to run is shown beside.
wait_for "grep -q 'tile=0 .*retry=[1-9]' '$work/stats'" 60 || true
sleep 0.5
start_sim x2 --listen "127.0.0.1:$port_x" --channels 1
t0=$(now_ms)
left=$(sed -n 's/^tile=0 .*retry=\([0-9]*\).*/\1/p' "$work/stats")
base=$(sed -n 's/^tile=0 .*presents=\([0-9]*\).*/\1/p' "$work/stats")
wait_for "grep -q 'tile=0 .*state=live' '$work/stats' && [[ \$(sed -n 's/^tile=0 .*presents=\([0-9]*\).*/\1/p' '$work/stats') -gt $base ]]" 60
echo "return to pictures:                          $(( $(now_ms) - t0 )) ms (back-off had ${left:-?} s left)"
wait_for "grep -q 'tile=1 .*state=live' '$work/stats'" 60 &&
  echo "thawed device live again:                    yes"
stop_pid "$viewer_pid"
