#!/usr/bin/env bash
# Takes the README's screenshots of Form1 and frmAbout on a private Xvfb display with openbox.
# Needs: xvfb, openbox, xdotool, imagemagick. Usage: docs/make-screenshots.sh [path/to/torvale]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/torvale}
display=:${TORVALE_SHOT_DISPLAY:-91}
export DISPLAY=$display QT_QPA_PLATFORM=xcb

Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
cleanup() { kill "${app:-}" "${wm:-}" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
(cd "$work" && LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 exec "$bin") >/dev/null 2>&1 &
app=$!

wait_for() { for _ in $(seq 50); do xdotool search --name "$1" 2>/dev/null | head -1 && return; sleep 0.2; done; return 1; }
form=$(wait_for '^Vehicle Maintenance Reminder$')
sleep 1
import -frame -window "$form" "$here/form1.png"
# The "About" title is the second one in the menu bar.
xdotool mousemove --window "$form" 55 8 click 1
about=$(wait_for '^About Torvale$')
sleep 1
import -frame -window "$about" "$here/frmAbout.png"
echo "wrote $here/form1.png and $here/frmAbout.png"
