#!/usr/bin/env bash
# Builds the program as users get it, installs it into a temporary prefix, checks the desktop
# entry, AppStream metadata and manual pages, makes the Debian package with CPack and checks it
# with dpkg-deb and lintian, then starts the packaged program from an unpacked root.
# Usage: scripts/package.sh [BUILD_DIR [PREFIX]]   (prints the package's path last)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-pkg}
prefix=${2:-$build/prefix}
jobs=${TORVALE_JOBS:-$(nproc)}
# Debian's hardening flags (fortify, stack protector, PIE, relro and bindnow), as a Debian
# package build would pass them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVALE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "package: $*" >&2; exit 1; }
app=org.torvale.Torvale
desktop-file-validate "$prefix/share/applications/$app.desktop" || fail "the desktop entry is invalid"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$app.metainfo.xml" ||
  fail "the AppStream metadata is invalid"
for size in 16 32 48 128; do
  file=$prefix/share/icons/hicolor/${size}x$size/apps/$app.png
  [ "$(identify -format %wx%h "$file")" = "${size}x$size" ] || fail "$file is not $size pixels"
done
[ -s "$prefix/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "no scalable icon"
for page in torvale torvale-db torvale-launcher; do
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . && fail "man page $page warns"
done
"$prefix/bin/torvale-db" --version | grep -qx "torvale-db [0-9.]*" || fail "torvale-db --version"
# torvale-db starts without Qt; the module of its import's readers, which brings QtCore, lies in
# lib/torvale/modules/.
! ldd "$prefix/bin/torvale-db" | grep -q "libQt" || fail "torvale-db links Qt"
[ -f "$prefix/lib/torvale/modules/libtorvale-db-import.so" ] || fail "the import module is not installed"
data=$(mktemp -d)
"$prefix/bin/torvale-db" init "$data" >/dev/null || fail "torvale-db init"
"$prefix/bin/torvale-db" export "$data/vmr.mdb" Reminder >"$data/board.csv" || fail "torvale-db export"
# An import of export's own forms needs no Qt; a date as the user types it loads the module.
LD_DEBUG=libs "$prefix/bin/torvale-db" import "$data/vmr.mdb" Reminder --csv "$data/board.csv" \
  --dry-run 2>"$data/loaded.txt" >/dev/null || fail "the installed torvale-db cannot import"
! grep -q "calling init: .*libQt6" "$data/loaded.txt" || fail "an import of export's forms loads Qt"
printf 'Oil\n3/5/2024\n' >"$data/typed.csv"
LC_ALL=C "$prefix/bin/torvale-db" import "$data/vmr.mdb" Reminder --csv "$data/typed.csv" \
  --dry-run >/dev/null || fail "the installed torvale-db cannot read a date as typed"
rm -rf "$data"
"$prefix/bin/torvale-launcher" --version | grep -qx "torvale [0-9.]*" || fail "torvale --version"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/torvale_*.deb | head -n 1)
dpkg-deb --info "$deb" >"$build/deb-info.txt"
grep -q "^ Depends:.*libqt6widgets6" "$build/deb-info.txt" || fail "the package does not pull in Qt"
grep -q "^ Depends:.*fonts-liberation" "$build/deb-info.txt" || fail "the package does not pull in its fonts"
dpkg-deb --contents "$deb" >"$build/deb-contents.txt"
for path in ./usr/bin/torvale ./usr/bin/torvale-db ./usr/bin/torvale-launcher \
            ./usr/lib/torvale/modules/libtorvale-db-import.so \
            ./usr/share/applications/$app.desktop ./usr/share/metainfo/$app.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/$app.svg ./usr/share/man/man1/torvale-db.1.gz \
            ./usr/share/doc/torvale/copyright; do
  grep -q " $path\( \|$\)" "$build/deb-contents.txt" || fail "the package lacks $path"
done
# Every tag lintian shows, down to its pedantic ones and information, fails the package; an
# override needs its reason in dist/.
lintian --pedantic -I --fail-on error,warning,info,pedantic "$deb" | tee "$build/lintian.txt" ||
  fail "lintian finds problems"
! grep -q "hardening" "$build/lintian.txt" || fail "the programs lack hardening flags"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/torvale" --version >/dev/null || fail "the packaged program does not start"
# Started as the menu entry starts it, the program is still running when the timeout ends it.
code=0
XDG_DATA_HOME=$root/data QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/torvale-launcher" \
  >"$build/started.log" 2>&1 || code=$?
[ $code = 124 ] || { cat "$build/started.log"; fail "the packaged program ended at once ($code)"; }
[ -f "$root/data/torvale/vmr.mdb" ] || fail "the packaged launcher makes no data files"
echo "$deb"
