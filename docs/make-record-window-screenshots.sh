#!/usr/bin/env bash
# Takes the README's screenshots of the repair log (frmInput) and the vehicle information window
# (frmVehicles) with a few sample records, on a private Xvfb display with openbox.
# Needs: xvfb, openbox, xdotool, imagemagick, and a build with the tests (windows_sample_data).
# Usage: docs/make-record-window-screenshots.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
display=:${TORVALE_SHOT_DISPLAY:-92}
export DISPLAY=$display QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
"$build/tests/windows/windows_sample_data" "$work" >/dev/null
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "${app:-}" "${wm:-}" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
(cd "$work" && LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 exec "$build/torvale") >/dev/null 2>&1 &
app=$!

wait_for() { for _ in $(seq 50); do xdotool search --name "$1" 2>/dev/null | head -1 && return; sleep 0.2; done; return 1; }
form=$(wait_for '^Vehicle Maintenance Reminder$')
sleep 1
# The focus starts in the first box; "Vehicle Maintenance Log" is the 21st stop, after 18 boxes,
# "Update" and the report button, and "Vehicle Information" the next.
xdotool windowactivate --sync "$form"
xdotool key --window "$form" --repeat 20 --delay 50 Tab
sleep 0.5
xdotool key --window "$form" space
log=$(wait_for '^Torvale Automotive Repair Tracking Software$')
sleep 1
import -frame -window "$log" "$here/frmInput.png"
xdotool windowactivate --sync "$form"
xdotool key --window "$form" Tab
sleep 0.5
xdotool key --window "$form" space
cards=$(wait_for '^Vehicles$')
sleep 1
import -frame -window "$cards" "$here/frmVehicles.png"
echo "wrote $here/frmInput.png and $here/frmVehicles.png"
