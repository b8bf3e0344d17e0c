#!/usr/bin/env bash
# lvbridge in front of lvsim, discovered and used by the `onvif` npm client, in a network
# namespace of its own: discovery's multicast stays on that namespace's loopback, and the fixed
# ports (3702 above all) meet no one else's. ffprobe then reads the stream and the snapshot.
# Usage: onvif_client_test.sh LVBRIDGE LVSIM FFPROBE NODE_MODULES
set -euo pipefail
lvbridge=$1 lvsim=$2 ffprobe=$3 modules=$4
here=$(cd "$(dirname "$0")" && pwd)

if [[ ! -d "$modules/onvif" ]]; then
  echo "FAILED: the onvif client is not installed in $modules (scripts/install-onvif-client.sh)"
  exit 1
fi
if [[ -z "${LV_IN_NAMESPACE:-}" ]]; then
  if ! unshare --net true 2>/dev/null; then
    echo "SKIPPED: no network namespace can be made here (needs root)"
    exit 77
  fi
  LV_IN_NAMESPACE=1 exec unshare --net "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on
ip route add 239.0.0.0/8 dev lo

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (up to 60 s: the machine is shared) for a line matching pattern in file.
wait_for_line() {
  local file=$1 pattern=$2
  for _ in $(seq 600); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAILED: no '$pattern' in $file:"; cat "$file"; return 1
}

main_size=640x360 sub_size=320x180
"$lvsim" --listen 127.0.0.1:34567 --channels 2 --device-type IPC --codec h264 \
  --size "$main_size" --sub-size "$sub_size" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for_line "$work/sim.out" '^listening'

umask 077
printf 'kelpo\n' >"$work/yard.password"
printf 'viewer:Pa55-word\n' >"$work/clients"
cat >"$work/bridge.json" <<JSON
{"auth": "digest", "clients_file": "clients",
 "devices": [{"name": "yard", "address": "127.0.0.1", "port": 34567, "user": "admin",
              "password_file": "yard.password", "channels": [1, 2]},
             {"name": "gone", "address": "127.0.0.1", "port": 34999, "user": "admin",
              "password_file": "yard.password", "channels": [1]}]}
JSON
"$lvbridge" --config "$work/bridge.json" --check  # "gone" is a device that never answers
# Hears the Hello and Bye the bridge says on the group.
OUT="$work/heard" NODE_PATH="$modules" node "$here/discovery_listener.js" &
listener=$!
pids+=($listener)
wait_for_line "$work/heard" '^listening'
"$lvbridge" --config "$work/bridge.json" --listen 127.0.0.1:8554 --status-listen 127.0.0.1:8555 \
  --http-listen 127.0.0.1:8556 --onvif-discovery lo --linger 5 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!
pids+=($bridge)
wait_for_line "$work/bridge.out" '^listening rtsp='
wait_for_line "$work/bridge.err" 'onvif discovery on lo, 3 devices'

status=0
HTTP_PORT=8556 VIEWER=viewer VIEWER_PASSWORD=Pa55-word MAIN_SIZE=$main_size SUB_SIZE=$sub_size \
  LVBRIDGE_PID=$bridge BRIDGE_ERR="$work/bridge.err" RESULT="$work/uris" NODE_PATH="$modules" \
  node "$here/onvif_client.js" || status=1

# The URIs the client was given, read by ffprobe as any NVR would pull them.
{ read -r stream_uri; read -r snapshot_uri; } <"$work/uris" || true
with_account() { sed 's#^\([a-z]*://\)#\1viewer:Pa55-word@#' <<<"$1"; }
passed=0 failed=0
if [[ -n "${stream_uri:-}" ]]; then
  got=$("$ffprobe" -v error -rtsp_transport tcp -select_streams v:0 -count_frames -read_intervals '%+#10' \
        -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 \
        "$(with_account "$stream_uri")" 2>"$work/ffprobe.err" || true)
  if [[ "$got" == "h264,640,360,10" ]]; then
    echo "ok ffprobe reads the stream URI: $got"; passed=$((passed + 1))
  else
    echo "FAILED ffprobe on the stream URI gave '$got'"; cat "$work/ffprobe.err"; failed=$((failed + 1))
  fi
  got=$("$ffprobe" -v error -show_entries stream=codec_name,width,height -of csv=p=0 \
        "$(with_account "$snapshot_uri")" 2>"$work/ffprobe.err" || true)
  if [[ "$got" == "mjpeg,640,360" ]]; then
    echo "ok the snapshot is a JPEG of the picture's size: $got"; passed=$((passed + 1))
  else
    echo "FAILED the snapshot gave '$got'"; cat "$work/ffprobe.err"; failed=$((failed + 1))
  fi
else
  echo "FAILED no stream URI to read"; failed=$((failed + 1))
fi

# HTTP digest instead of a token: the listener's challenge, then the account.
soap='<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><GetProfiles xmlns="http://www.onvif.org/ver10/media/wsdl"/></s:Body></s:Envelope>'
for account in viewer:Pa55-word viewer:wrong; do
  code=$(curl -s -o "$work/digest.out" -w '%{http_code}' --digest -u "$account" \
         -H 'Content-Type: application/soap+xml' --data-binary "$soap" \
         http://127.0.0.1:8556/onvif/yard/1/media_service || true)
  want=401
  [[ $account == viewer:Pa55-word ]] && want=200
  if [[ $code == "$want" ]] && { [[ $want == 401 ]] || grep -q 'Profiles' "$work/digest.out"; }; then
    echo "ok HTTP digest as $account: $code"; passed=$((passed + 1))
  else
    echo "FAILED HTTP digest as $account: $code"; cat "$work/digest.out"; failed=$((failed + 1))
  fi
done

# The status counts what the services answered.
counts=$("$lvbridge" --status --status-listen 127.0.0.1:8555 |
         node -e 'const s=JSON.parse(require("fs").readFileSync(0,"utf8")).onvif;
                  console.log(s.requests > 10 && s.faults >= 5 && s.auth_refused >= 3 &&
                              s.discovery_matches >= 2 && s.snapshots >= 1 ? "good" : JSON.stringify(s))')
if [[ "$counts" == "good" ]]; then
  echo "ok the status counts requests, faults and refusals"; passed=$((passed + 1))
else
  echo "FAILED the status: $counts"; failed=$((failed + 1))
fi

kill -TERM "$bridge"
if wait "$bridge"; then
  echo "ok lvbridge ends cleanly"; passed=$((passed + 1))
else
  echo "FAILED lvbridge's exit status"; tail -40 "$work/bridge.err"; failed=$((failed + 1))
fi
# Each camera said Hello at the start and Bye at the end (the Bye is sent before the exit).
wait_for_line "$work/heard" '^Bye ' || true
hellos=$(grep -c '^Hello urn:uuid:' "$work/heard" || true)
byes=$(grep -c '^Bye urn:uuid:' "$work/heard" || true)
if [[ $hellos -eq 3 && $byes -eq 3 ]] &&
   [[ $(grep '^Hello' "$work/heard" | cut -d' ' -f2 | sort) == $(grep '^Bye' "$work/heard" | cut -d' ' -f2 | sort) ]]; then
  echo "ok each camera said Hello and Bye"; passed=$((passed + 1))
else
  echo "FAILED Hello and Bye heard:"; cat "$work/heard"; failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[[ $status -eq 0 && $failed -eq 0 ]]
