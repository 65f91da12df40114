#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: run (build and start) or test.
set -euo pipefail
purpose=${1:-run}

build_pkgs=(cmake g++ make pkg-config qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation
            fontconfig xvfb xauth)
test_pkgs=(mdbtools cups printer-driver-cups-pdf poppler-utils clang libclang-rt-14-dev
           dpkg-dev desktop-file-utils appstream lintian man-db imagemagick
           openbox xdotool at-spi2-core dbus-daemon python3-pyatspi
           openssh-server openssh-client sshfs fuse3 samba samba-common-bin smbnetfs iproute2
           util-linux python3)
case $purpose in
  run) want=("${build_pkgs[@]}") ;;
  test) want=("${build_pkgs[@]}" "${test_pkgs[@]}")
        command -v node >/dev/null || want+=(nodejs)
        command -v npm >/dev/null || want+=(npm) ;;
  *) echo "usage: scripts/deps.sh run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" = 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >/dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
