#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Nimbrel Lab needs.
# Only missing packages are installed, so a provisioned machine pays one dpkg query.
set -euo pipefail

packages=(
  # build
  cmake ninja-build pkg-config ccache g++ make git gdb
  # Qt 6.4 (Debian 12)
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-tools-dev-tools qt6-charts-dev qt6-positioning-dev qt6-websockets-dev qt6-shadertools-dev
  qt6-5compat-dev qt6-l10n-tools libqt6svg6 libqt6opengl6-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qt-labs-platform qml6-module-qt-labs-settings
  qml6-module-qt-labs-qmlmodels qml6-module-qt-labs-folderlistmodel
  qml6-module-qt5compat-graphicaleffects qml6-module-qtcharts qml6-module-qtpositioning
  qml6-module-qtwebsockets qml6-module-qttest qml6-module-qtcore
  # libraries
  libssl-dev openssl libusb-1.0-0-dev libzip-dev libmatio-dev libhdf5-dev libdeflate-dev
  libgeographiclib-dev
  nlohmann-json3-dev libelf-dev libbenchmark-dev libgl-dev libxkbcommon-dev
  # rosbridge topic frames: simdjson, and QtCore's private headers for building JSON values
  libsimdjson-dev qt6-base-private-dev
  # fuzz targets (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
  clang libclang-rt-14-dev
  # running under a virtual display in tests
  xvfb xauth libgl1-mesa-dri
  # an X client that reads back the server it reached (the X server runner's own test)
  x11-utils
  # test oracles
  python3 python3-cryptography python3-crcmod python3-h5py python3-numpy python3-pyelftools
  umockdev libumockdev-dev libudev-dev libglib2.0-dev xdg-utils desktop-file-utils socat dpkg-dev xxd coreutils libglib2.0-bin
  util-linux binutils-arm-none-eabi binutils
  # robot and discovery oracles: DNS messages, an mDNS responder, map projections, number formats
  python3-dnspython python3-zeroconf python3-scipy python3-pyproj proj-bin geographiclib-tools
  python3-babel ziptool nodejs
  # private network namespaces joined by a veth pair for the discovery tests (ip netns)
  iproute2
  # toolchain package oracles: Info-ZIP's zip and cmp
  zip diffutils
  # QML library oracles: font families (fc-scan), JSON objects (jq), the documents folder
  fontconfig jq xdg-user-dirs
  # draws the application's pictures (app/qml/Images/generate_images.py)
  python3-pil
  # loads the machine while the timing-sensitive tests run repeatedly
  stress-ng
)

# One query for the whole list. dpkg-query leaves out the names it does not know at all (it says
# so on stderr and exits non-zero) and lists each package it knows once per architecture with its
# state: a package is there when one of its lines says installed.
declare -A installed=()
while read -r status name; do
  if [ "$status" = installed ]; then
    installed[$name]=1
  fi
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# Another package manager may be at work: `make run` and `make test` started at once on a fresh
# machine both get here, and Debian's daily apt jobs run soon after boot. Given DPkg::Lock::Timeout,
# apt-get waits for dpkg's locks (lock-frontend, lock), but apt 2.6 gives up at once on the package
# lists' lock (update) and the download folder's lock (install): a run that stopped at one of
# apt's locks is run again once they are free, until the time is up. apt's message names the lock
# file in every language. The locks are fcntl locks, which flock(1) does not see; /proc/locks
# lists them, by device and inode (NIMBREL_PROC_LOCKS reads another list).
lock_wait=${NIMBREL_APT_LOCK_WAIT:-1800}
LISTS='' ARCHIVES='' STATUS=''
eval "$(apt-config shell LISTS Dir::State::lists/d ARCHIVES Dir::Cache::archives/d \
  STATUS Dir::State::status/f)"
apt_locks=("${LISTS}lock" "${ARCHIVES}lock" "${STATUS%/*}/lock-frontend" "${STATUS%/*}/lock")
apt_errors=$(mktemp)
trap 'rm -f "$apt_errors"' EXIT

stopped_at_lock() {
  local lock
  for lock in "${apt_locks[@]}"; do
    if grep -qF -- "$lock" "$apt_errors"; then
      return 0
    fi
  done
  return 1
}

apt_lock_held() {
  local ids='' dev ino
  # An inode number is unique on its own file system only: the key is the device's major and
  # minor number (hexadecimal, as the kernel writes them) and the inode, from glibc's dev_t.
  while read -r dev ino; do
    ids+=$(printf '%02x:%02x:%d ' $(((dev >> 8 & 0xfff) | (dev >> 32 & ~0xfff))) \
      $(((dev & 0xff) | (dev >> 12 & ~0xff))) "$ino")
  done < <(stat -c '%d %i' "${apt_locks[@]}" 2>/dev/null || true)
  # A line is "N: TYPE ADVISORY|MANDATORY READ|WRITE PID MAJOR:MINOR:INODE START END", a waiter's
  # with "->" after the number.
  [ -n "$ids" ] && awk -v ids="$ids" '
    BEGIN { n = split(ids, list); for (i = 1; i <= n; i++) wanted[list[i]] = 1 }
    { for (f = 1; f <= NF; f++) if ($f in wanted) found = 1 }
    END { exit !found }' "${NIMBREL_PROC_LOCKS:-/proc/locks}"
}

# apt_get <command> [argument...]: apt-get as root, its errors shown as they come and kept.
apt_get() {
  local command=$1 deadline=$((SECONDS + lock_wait)) status told='' left
  shift
  while :; do
    status=0
    # Never negative: apt waits for ever on -1.
    left=$((deadline - SECONDS))
    [ $left -ge 0 ] || left=0
    { "${sudo[@]}" apt-get "$command" -o DPkg::Lock::Timeout=$left "$@" \
      2>&1 >&3 3>&- | tee "$apt_errors" >&2; } 3>&1 || status=$?
    if [ $status -eq 0 ] || ! stopped_at_lock || [ $SECONDS -ge $deadline ]; then
      return $status
    fi
    if [ -z "$told" ]; then
      echo "install-deps: another package manager holds its lock; waiting for it"
      told=1
    fi
    # At least a pause: the holder may be out of sight of /proc/locks (another PID namespace).
    sleep 1
    while apt_lock_held && [ $SECONDS -lt $deadline ]; do
      sleep 1
    done
    # The time is up: no run after it.
    [ $SECONDS -lt $deadline ] || return $status
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
