#!/usr/bin/env bash
# Writes tests/printing/golden/ afresh from what the documents print today, then shows what
# changed, so that a deliberate change of a print-out is reviewed as a diff of its calls.
# Usage: tests/printing/make-goldens.sh [BUILD]   (a configured build folder; default build-test)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-test}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "make-goldens: $build is not a configured build folder" >&2; exit 2
fi
cmake --build "$build" --target test_print_documents >/dev/null
program=$(find "$build" -name test_print_documents -type f -perm -u+x | head -n 1)
TORVALE_WRITE_GOLDENS=1 QT_QPA_PLATFORM=offscreen "$program" goldenSequence
cd "$here"
git status --short -- tests/printing/golden
git diff --stat -- tests/printing/golden
