#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for about 2.5 times the given seconds in all,
# each with fuzz/jet.dict and a corpus of its own that is kept between runs; fails on a crash, a
# leak of the sanitizers' rules or a hang. Exits 77, having said why, where it cannot run.
# Corpora live in build-fuzz/corpus/TARGET, seeded at every run from the small Jet fixtures and
# files of our own making; remove that folder to start afresh.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
shared=${TORVALE_SHARED:-$here/../shared}
fixtures=$shared/fixtures/jet
jobs=${TORVALE_JOBS:-$(nproc)}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped: clang++ is not installed"; exit 77
fi
build=$here/build-fuzz
# The whole engine carries the coverage instrumentation, not only the target.
cmake -S "$here" -B "$build" -DTORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVALE_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
dict=$here/fuzz/jet.dict
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
logs=$build/logs
mkdir -p "$artifacts" "$logs"
seeds=$work/seeds
mkdir -p "$seeds"
if [ -d "$fixtures" ]; then
  find "$fixtures/jet3" "$fixtures/jet4" "$fixtures/templates" -name '*.mdb' -size -300k \
    -exec cp {} "$seeds/" \;
else
  echo "fuzz: no Jet fixtures at $fixtures: the file targets start from our own files only"
fi
# Files of our own making carry what the fixtures lack (stored queries, fresh catalogues).
tool=${TORVALE_DB:-$here/build-test/torvale-db}
if [ -x "$tool" ] && mkdir -p "$work/init" && "$tool" init "$work/init" >/dev/null 2>&1; then
  for f in "$work/init"/*.mdb; do cp "$f" "$seeds/init-$(basename "$f" | tr ' ' _)"; done
fi
status=0 ran=0 total=0 failed=()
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
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  if [ "$name" = fuzz_jet_recover ]; then
    # Its input is a mode byte and edits of a journal that the target makes itself: one seed
    # for each file state, raw, sealed again and read-only open.
    for b in 00 01 02 03 04 08 09 0a 0b 10 13; do printf "\\x$b" >"$corpus/seed-$b"; done
    printf '\x01\x08\x00\x0f' >"$corpus/seed-state"
    printf '\x09\x10\x00\x01' >"$corpus/seed-sealed-edit"
  elif [ -n "$(ls -A "$seeds")" ]; then
    cp "$seeds"/* "$corpus/"
  fi
  if [ -n "$(ls -A "$corpus")" ]; then chmod u+w "$corpus"/*; fi
  # A kept corpus grows at every run; past a few thousand inputs, keep only those that add
  # coverage, so that reading it back does not eat the budget.
  if [ "$(ls "$corpus" | wc -l)" -gt 3000 ]; then
    mkdir -p "$work/merged-$name"
    if (cd "$work" && TMPDIR=$work "$target" -merge=1 -timeout=25 -rss_limit_mb=2048 \
          -max_len=307200 "$work/merged-$name" "$corpus" >"$logs/$name-merge.log" 2>&1); then
      rm -rf "$corpus" && mv "$work/merged-$name" "$corpus"
    fi
  fi
  echo "fuzz: $name for ${budget}s on a corpus of $(ls "$corpus" | wc -l) files"
  log=$logs/$name.log
  ran=$((ran + 1)) total=$((total + budget))
  if ! (cd "$work" && TMPDIR=$work ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          "$target" -max_total_time="$budget" -timeout=25 -rss_limit_mb=2048 -max_len=307200 \
          -dict="$dict" -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" \
          >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "fuzz: $name failed; the input is in $artifacts"
    status=1 failed+=("$name")
  else
    # libFuzzer names the dictionary it took; a dictionary it could not read stops it above.
    grep -E '^(Dictionary:|stat::(number_of_executed_units|average_exec_per_sec)|#[0-9]+ *DONE)' \
      "$log" || tail -n 3 "$log"
  fi
done
if [ $ran = 0 ]; then
  echo "fuzz: no fuzz targets were built in $build/fuzz"; exit 1
fi
if [ $status != 0 ]; then
  echo "fuzz: ${#failed[@]} of $ran targets failed: ${failed[*]}"
else
  echo "fuzz: $ran targets held for ${total} s in all; corpora kept in build-fuzz/corpus"
fi
exit $status
