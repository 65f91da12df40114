#!/usr/bin/env bash
# Builds the scan benchmark optimised and runs it on the largest fixture tables and on the
# repair log's table of 100 000 visits (ROWS) and a Jet 3 table of as many rows, made in a
# temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
shared=${TORVALE_SHARED:-$here/../shared}
build=$here/build-bench
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVALE_BENCH=ON -DTORVALE_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target bench_jet_scan >/dev/null
bench=$build/bench/jet/bench_jet_scan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
if [ -f "$shared/fixtures/jet/jet4/compIndexTestV2000.mdb" ]; then
  "$bench" "$shared/fixtures/jet/jet4/compIndexTestV2000.mdb" Table1 "$runs"
  "$bench" "$shared/fixtures/jet/jet3/compIndexTestV1997.mdb" Table1 "$runs"
fi
"$bench" --make "$work/visits4.mdb" "${ROWS:-100000}" 2>/dev/null
"$bench" "$work/visits4.mdb" Visits "$runs"
# Jet 3 (2 KiB pages): the engine makes no Jet 3 files, so a fixture's table is grown.
if [ -f "$shared/fixtures/jet/jet3/delTestV1997.mdb" ]; then
  cp "$shared/fixtures/jet/jet3/delTestV1997.mdb" "$work/jet3.mdb"
  chmod u+w "$work/jet3.mdb"
  "$bench" --grow "$work/jet3.mdb" Table "${ROWS:-100000}"
  "$bench" "$work/jet3.mdb" Table "$runs"
fi
