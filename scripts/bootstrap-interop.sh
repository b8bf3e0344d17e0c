#!/usr/bin/env bash
# The extra clients of the full interop matrix (make interop); the CI form needs only what
# scripts/bootstrap.sh installs (ffmpeg, GStreamer). Quiet when everything is there.
set -euo pipefail

packages=(mpv vlc-bin vlc-plugin-base motion gstreamer1.0-plugins-ugly gstreamer1.0-libav)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "bootstrap-interop: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "bootstrap-interop: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
