#!/bin/sh
# Runs one compile and keeps, beside its object as OBJECT.headers, every header the compiler
# read and how deep (its -H trace); everything else the compiler says goes on to stderr as usual.
object=
previous=
for arg in "$@"; do
  [ "$previous" = "-o" ] && object=$arg
  previous=$arg
done
[ -n "$object" ] || exec "$@"
trace="$object.trace"
"$@" -H 2> "$trace"
status=$?
# The trace's lines start with dots; the compiler's closing advice on include guards follows
# its own heading and is no diagnostic either.
grep -E '^\.+ ' "$trace" > "$object.headers"
sed -e '/^\.\+ /d' -e '/^Multiple include guards may be useful for:$/,$d' "$trace" >&2
rm -f "$trace"
exit $status
