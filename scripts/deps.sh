#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: run (build and start), test, or
# bench (the benchmarks and the programs they compare against).
set -euo pipefail
purpose=${1:-run}

build_pkgs=(cmake g++ make pkg-config qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation
            fontconfig xvfb xauth)
test_pkgs=(mdbtools cups printer-driver-cups-pdf poppler-utils clang libclang-rt-14-dev
           dpkg-dev desktop-file-utils appstream lintian man-db imagemagick
           openbox xdotool at-spi2-core dbus-daemon python3-pyatspi locales
           openssh-server openssh-client sshfs fuse3 samba samba-common-bin smbnetfs iproute2
           util-linux python3)
# The import bench times sqlite3's .import beside ours; the scan bench, mdb-export.
bench_pkgs=(sqlite3 mdbtools python3)
# Amounts and dates are tested under these regional settings.
test_locales=(en_US.UTF-8 en_GB.UTF-8 fr_FR.UTF-8 de_DE.UTF-8)
# The formatting check takes Debian 12's clang-format (14), whatever clang the machine has.
test_pkgs+=(clang-format)
case $purpose in
  run) want=("${build_pkgs[@]}") ;;
  test) want=("${build_pkgs[@]}" "${test_pkgs[@]}")
        command -v node >/dev/null || want+=(nodejs)
        command -v npm >/dev/null || want+=(npm) ;;
  bench) want=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh run|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ "$(id -u)" = 0 ]; then sudo=(); else sudo=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q >/dev/null
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# locale -a spells them "fr_FR.utf8"; locale-gen builds the ones uncommented in /etc/locale.gen.
if [ "$purpose" = test ]; then
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
  gen=()
  for l in "${test_locales[@]}"; do
    key=$(echo "$l" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
    grep -qx "$key" <<<"$have" || gen+=("$l")
  done
  if [ ${#gen[@]} -gt 0 ]; then
    echo "Generating locales: ${gen[*]}"
    for l in "${gen[@]}"; do
      "${sudo[@]}" sed -i "s/^# *\(${l//./\\.} UTF-8\)/\1/" /etc/locale.gen
      grep -q "^${l//./\\.} UTF-8" /etc/locale.gen ||
        echo "$l UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    done
    "${sudo[@]}" locale-gen >/dev/null
  fi
fi
