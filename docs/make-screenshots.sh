#!/usr/bin/env bash
# Takes the README's screenshots (Form1 with a few dates, vehicle 1's report, frmAbout) on a private
# Xvfb display with openbox. Needs xvfb, openbox, xdotool and imagemagick.
# Usage: docs/make-screenshots.sh [build folder holding torvale and torvale-db]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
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
"$build/torvale-db" init "$work" >/dev/null
(cd "$work" && LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 exec "$build/torvale") >/dev/null 2>&1 &
app=$!

wait_for() { for _ in $(seq 50); do xdotool search --name "$1" 2>/dev/null | head -1 && return; sleep 0.2; done; return 1; }
form=$(wait_for '^Vehicle Maintenance Reminder$')
sleep 1
# The focus starts in vehicle 1's first box; Tab walks down the column, then to vehicle 2.
for date in 1/15/2027 3/2/2027 6/30/2027 12/1/2027 6/1/2028 "" 1/20/2027 2/14/2027; do
    [ -n "$date" ] && xdotool type --delay 20 "$date"
    xdotool key Tab
done
sleep 0.5
import -frame -window "$form" "$here/form1.png"

xdotool mousemove --window "$form" 130 194 click 1 # "How long before the services are due?"
report=$(wait_for '^Vehicle #1$')
sleep 0.5
import -frame -window "$report" "$here/report.png"
for _ in 1 2 3; do xdotool key Return; sleep 0.4; done

xdotool mousemove --window "$form" 55 8 click 1 # the "About" menu
about=$(wait_for '^About Torvale$')
sleep 1
import -frame -window "$about" "$here/frmAbout.png"
echo "wrote form1.png, report.png and frmAbout.png in $here"
