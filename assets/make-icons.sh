#!/usr/bin/env bash
# Makes the PNG sizes of the program icon from its XPM source (the program itself compiles the XPM in).
set -euo pipefail
cd "$(dirname "$0")"
convert torvale.xpm torvale-32.png
convert torvale.xpm -sample 16x16 torvale-16.png
