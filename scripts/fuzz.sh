#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for about 2.5 times the given seconds in all on
# corpora seeded from the small Jet fixtures; fails on a crash, a leak of the sanitizers' rules
# or a hang.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
shared=${TORVALE_SHARED:-$here/../shared}
fixtures=$shared/fixtures/jet
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; fuzz targets not run"; exit 0
fi
if [ ! -d "$fixtures" ]; then
  echo "fuzz: no fixtures at $fixtures; fuzz targets not run"; exit 0
fi
build=$here/build-fuzz
# The whole engine carries the coverage instrumentation, not only the target.
cmake -S "$here" -B "$build" -DTORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  # Making files is slow per input and its inputs are recipes, not files: half the time does.
  # Recovery's inputs are edits of one journal: half the time too, taken from the two readers.
  # Salvage makes a second file from each input: half the time as well.
  case $name in
    fuzz_jet_create | fuzz_jet_recover | fuzz_jet_salvage) budget=$(((seconds + 1) / 2)) ;;
    *) budget=$((seconds * 3 / 4)) ;;
  esac
  corpus=$work/$name
  mkdir -p "$corpus"
  if [ "$name" = fuzz_jet_recover ]; then
    # Its input is a mode byte and edits of a journal that the target makes itself: one seed
    # for each file state, raw, sealed again and read-only open.
    for b in 00 01 02 03 04 08 09 0a 0b 10 13; do printf "\\x$b" >"$corpus/seed-$b"; done
    printf '\x01\x08\x00\x0f' >"$corpus/seed-state"
    printf '\x09\x10\x00\x01' >"$corpus/seed-sealed-edit"
  else
    find "$fixtures/jet3" "$fixtures/jet4" "$fixtures/templates" -name '*.mdb' -size -300k \
      -exec cp {} "$corpus/" \;
    # Files of our own making carry what the fixtures lack (stored queries, fresh catalogues).
    tool=${TORVALE_DB:-$here/build-test/torvale-db}
    if [ -x "$tool" ] && mkdir -p "$work/init" && "$tool" init "$work/init" >/dev/null 2>&1; then
      for f in "$work/init"/*.mdb; do cp "$f" "$corpus/init-$(basename "$f" | tr ' ' _)"; done
    fi
  fi
  chmod u+w "$corpus"/*
  echo "fuzz: $name for ${budget}s on $(ls "$corpus" | wc -l) seed files"
  if ! (cd "$work" && TMPDIR=$work ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          "$target" -max_total_time="$budget" -timeout=25 -rss_limit_mb=2048 -max_len=307200 \
          -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" \
          >"$work/$name.log" 2>&1); then
    tail -n 60 "$work/$name.log"
    echo "fuzz: $name failed; the input is in $artifacts"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+ *DONE)' \
      "$work/$name.log" || tail -n 3 "$work/$name.log"
  fi
done
exit $status
