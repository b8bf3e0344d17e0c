#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; with --bench also the
# players the comparing benches run beside the viewer (make bench-peers), which CI does not.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libjsoncpp-dev libtinyxml-dev libxvidcore-dev
  libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  libavformat-dev
  libssl-dev zlib1g-dev qt6-base-dev qt6-multimedia-dev
  pulseaudio pulseaudio-utils
  googletest libgtest-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth
  python3-matplotlib
  clang libclang-rt-14-dev python3
  libgstrtspserver-1.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-tools
  help2man
  libsoup-3.0-dev glib-networking
  gstreamer1.0-nice libnice-dev libgstreamer-plugins-bad1.0-dev
  chromium curl openssl
  libxml2-dev nodejs iproute2
  nftables
)
if [[ ${1:-} == --bench ]]; then
  packages+=(mpv vlc-bin vlc-plugin-base vlc-plugin-video-output)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# npm comes with some Node.js builds and is Debian's own package beside Debian's nodejs.
command -v npm >/dev/null || missing+=(npm)
here=$(dirname "$0")
[[ ${#missing[@]} -eq 0 ]] && { bash "$here/install-onvif-client.sh"; exit 0; }

echo "bootstrap: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "bootstrap: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
bash "$here/install-onvif-client.sh"
