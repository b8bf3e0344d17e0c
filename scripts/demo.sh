#!/usr/bin/env bash
# make demo: the simulator plus the viewer logged in to it.
# With a display, the viewer opens on the simulator's four cameras (DEMO_CLASSIC=1: the classic
# dialog with a saved device that is the simulator, one click on Login). Without one, the same runs through lvctl: a few seconds of live view
# into a file and a snapshot PNG of its first picture.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${RELEASE_DIR:-build/release}
run_dir=${DEMO_DIR:-demo-run}
seconds=${DEMO_SECONDS:-5}
bin=$build_dir
lvsim=$bin/tools/lvsim/lvsim
lvctl=$bin/tools/lvctl/lvctl
liveview=$bin/app/liveview

for p in "$lvsim" "$lvctl"; do
  [[ -x $p ]] || { echo "demo: $p is missing; run make build" >&2; exit 1; }
done

rm -rf "$run_dir"
mkdir -p "$run_dir"
run_dir=$(cd "$run_dir" && pwd)

# The simulator on a free loopback port, with its tone for the viewer's sound; it names the port
# on its first line.
"$lvsim" --listen 127.0.0.1:0 --audio >"$run_dir/lvsim.out" 2>"$run_dir/lvsim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening [0-9.]*:\([0-9]*\).*/\1/p' "$run_dir/lvsim.out" | head -n 1)
  [[ -n $port ]] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "demo: the simulator did not start:" >&2; cat "$run_dir/lvsim.log" >&2; exit 1; }
echo "demo: simulator listening on 127.0.0.1:$port (log: $run_dir/lvsim.log)"

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $liveview && ${DEMO_CLASSIC:-0} != 1 ]]; then
  # The viewer, logged in to the simulator: its four cameras in a 2x2 grid. No password is
  # written: a device without one uses the DefaultPassword setting, as the simulator does.
  mkdir -p "$run_dir/config"
  chmod 700 "$run_dir/config"
  cat >"$run_dir/config/devices.json" <<JSON
{"devices": [{"name": "Simulator", "host": "127.0.0.1", "port": $port, "user": "admin", "channels": 4}]}
JSON
  echo "demo: starting the viewer on the simulator's four cameras; close the window to end"
  echo "demo: (DEMO_CLASSIC=1 make demo opens the classic dialog instead)"
  echo "demo: the sound is muted at first: M on a view (or the toolbar's Sound) plays its tone"
  XDG_DATA_HOME="$run_dir/data" "$liveview" --config-dir "$run_dir/config" --layout 4 --view "Simulator:*"
  exit 0
fi

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $liveview ]]; then
  # A remembered device without psw starts with the DefaultPassword setting, which the simulator's
  # default account uses too; nothing secret is written here.
  mkdir -p "$run_dir/config"
  chmod 700 "$run_dir/config"
  cat >"$run_dir/config/DeviceInfo.conf" <<XML
<DevIpInfo>
    <INFO>
        <ip>127.0.0.1</ip>
        <port>$port</port>
        <user>admin</user>
        <logined>1</logined>
    </INFO>
</DevIpInfo>
XML
  echo "demo: starting liveview; press Login to watch the simulator's camera 1, close the window to end"
  XDG_DATA_HOME="$run_dir/data" "$liveview" --classic --config-dir "$run_dir/config"
  exit 0
fi

echo "demo: no display; running the live view through lvctl for $seconds s"
"$lvctl" live 127.0.0.1 --port "$port" --seconds "$seconds" --output "$run_dir/live.bin" </dev/null
"$lvctl" snapshot "$run_dir/live.bin" --output "$run_dir/snapshot.png"
echo "demo: stream saved to $run_dir/live.bin"
echo "demo: first picture saved to $run_dir/snapshot.png"
