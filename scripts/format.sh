#!/usr/bin/env bash
# Checks (--check, the default) or applies (--fix) .clang-format to every C++ source and header
# of the clone (tracked, or new and not ignored), with clang-format 14 as Debian 12 ships it.
# Generated tables (*.inc) are left as their generator writes them. Exits 77 without the tool.
set -euo pipefail
mode=${1:---check}
cd "$(dirname "$0")/.."
case $mode in
  --check | --fix) ;;
  *) echo "usage: scripts/format.sh [--check | --fix]" >&2; exit 2 ;;
esac
tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ] || ! command -v "$tool" >/dev/null; then
  echo "format: skipped: ${tool:-clang-format} is not installed (Debian 12: clang-format)"
  exit 77
fi
# Another major version lays some constructs out otherwise: a check with it would be noise.
version=$("$tool" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "format: skipped: $tool is version ${version:-unknown}; the check needs clang-format 14"
  exit 77
fi
mapfile -d '' listed < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
files=()
for f in "${listed[@]}"; do
  [ -f "$f" ] && files+=("$f") # not one removed from the worktree but not yet from the index
done
if [ "$mode" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" -i
  echo "format: applied to ${#files[@]} files"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! "$tool" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format: differs from .clang-format: %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#files[@]} files differ; scripts/format.sh --fix applies it"
  exit 1
fi
echo "format: all ${#files[@]} files follow .clang-format"
