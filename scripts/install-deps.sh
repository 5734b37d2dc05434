#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's archive only.
# Usage: scripts/install-deps.sh [--packaging] [--fuzzing]
#   --packaging  also the tools that build and check the .deb (scripts/package.sh,
#                scripts/package-test.sh)
#   --fuzzing    also clang with libFuzzer and the sanitizer run times (scripts/fuzz.sh)
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config ca-certificates ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  libopus-dev libopusenc-dev libogg-dev libpipewire-0.3-dev libspeexdsp-dev
  # benchmarks: the echo canceller beside the library it was compared with
  libwebrtc-audio-processing-dev
  libcpp-httplib-dev libssl-dev
  # media path: ICE, SRTP (DTLS is OpenSSL's)
  libnice-dev libsrtp2-dev
  # run time: keyring and audio tools
  gnome-keyring libsecret-tools dbus dbus-x11
  pipewire pipewire-bin wireplumber pipewire-alsa alsa-utils
  # tests
  openssl coturn sox util-linux passwd procps python3 iproute2 nftables
  espeak-ng
  # tests: a browser as the other side of a call (14 packages, 116 MB to fetch)
  chromium
  # tests across a network of hosts: impaired links, and ping to confirm them
  vde2 iputils-ping
  # the room fixture (filter-chain's convolver) and the desktop's echo-cancel module beside ours
  libpipewire-0.3-modules libspa-0.2-modules
)
packaging=(
  dpkg-dev file lintian debootstrap debian-archive-keyring
)
fuzzing=(
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
)
for option in "$@"; do
  case "$option" in
    --packaging) packages+=("${packaging[@]}") ;;
    --fuzzing) packages+=("${fuzzing[@]}") ;;
    *) echo "usage: scripts/install-deps.sh [--packaging] [--fuzzing]" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The impaired links' taps need /dev/net/tun, which udev opens to every user
# (Debian's default); a machine without udev may have left it to root alone.
if [ -c /dev/net/tun ] && [ "$(stat -c %a /dev/net/tun)" != 666 ]; then
  "${sudo_cmd[@]}" chmod 0666 /dev/net/tun || true
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
