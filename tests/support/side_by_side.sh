#!/bin/sh
# Runs a test program twice at the same time, each copy with a home folder of its own, and
# fails when either copy fails (its output is shown then).
# Usage: side_by_side.sh program [arguments...]
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-side-by-side.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home1" "$work/home2"
HOME="$work/home1" "$@" >"$work/out1" 2>&1 &
first=$!
HOME="$work/home2" "$@" >"$work/out2" 2>&1 &
second=$!
wait "$first"
rc1=$?
wait "$second"
rc2=$?
status=0
for i in 1 2; do
  eval rc=\$rc$i
  if [ "$rc" -ne 0 ]; then
    echo "== copy $i failed ($rc)"
    cat "$work/out$i"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "both copies passed"
exit "$status"
