#!/usr/bin/env bash
# Benchmark of the durable finish. 10,000 files of 16 KiB from nginx on loopback, one list over
# one kept-alive connection, into a folder on the machine's disk (under BENCH_ROOT, /var/tmp
# unless set; its file system is printed, ext4 is what the figures are for): `curl -s -K`
# (which flushes nothing), korvane /nosync and korvane with its durable finish, the tools in
# turns, each run into an empty folder after a sync, so that no run flushes another's data.
# The same again with every tool on two cores (taskset -c 0,1). Targets: korvane at most
# 1.0 x curl and at most 1.05 x korvane /nosync.
# Usage: bench/durable.sh [BUILD_FOLDER (default: the release build of scripts/run)] [RUNS, default 1]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
rounds=${2:-1}
export BENCH_ROOT=${BENCH_ROOT:-/var/tmp}
files=10000

bench_setup www/f
export BENCH_SET_ASIDE=1
echo "output folder $E2E_DIR/out on $(df --output=fstype "$E2E_DIR/out" | tail -n 1) ($(df --output=source "$E2E_DIR/out" | tail -n 1)), $(nproc) cores"
for i in $(seq 1 $files); do head -c 16384 /dev/urandom >"$E2E_DIR/www/f/$i.bin"; done
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
base="http://127.0.0.1:$NGINX_PORT/f"
for i in $(seq 1 $files); do printf '%s/%d.bin\r\n' "$base" "$i"; done >"$E2E_DIR/list.lst"
for i in $(seq 1 $files); do printf 'url = "%s/%d.bin"\noutput = "%d.bin"\n' "$base" "$i" "$i"; done >"$E2E_DIR/curl.cfg"

# one NAME COMMAND...: one run after a sync (not timed); "NAME wall cpu peak_kib", and a
# warning when the run left other than all files of 16 KiB.
one() {
  local name=$1 result got
  sync
  result=$(runs=1 measure "$@")
  got=$(find "$E2E_DIR/out" -name '*.bin' -size 16k | wc -l)
  [ "$got" -eq "$files" ] || echo "warning: $name left $got of $files files" >&2
  echo "$result"
}

# table LABEL [PREFIX...]: the three tools in turns, $rounds rounds, each keeping its best.
table() {
  local label=$1 round c="" n="" d="" name w cpu m r cw nw dw
  shift
  for round in $(seq 1 "$rounds"); do
    c=$(best_of "$c" "$(one curl "$@" curl -s -K "$E2E_DIR/curl.cfg")")
    n=$(best_of "$n" "$(one nosync "$@" "$korvane" /g /keep /nosync "/f:$E2E_DIR/list.lst")")
    d=$(best_of "$d" "$(one durable "$@" "$korvane" /g /keep "/f:$E2E_DIR/list.lst")")
    rm -rf "$E2E_DIR"/aside.*
  done
  echo "$files files of 16 KiB, $label (best of $rounds, the tools in turns)"
  printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
  for r in "$c" "$n" "$d"; do
    read -r name w cpu m <<<"$r"
    printf '%-8s %8s %8s %10s\n' "$name" "$w" "$cpu" "$m"
  done
  read -r _ cw _ <<<"$c"
  read -r _ nw _ <<<"$n"
  read -r _ dw _ <<<"$d"
  echo "durable/curl wall: $(ratio "$dw" "$cw")  durable/nosync wall: $(ratio "$dw" "$nw")"
}

# best_of A B: the measure line of the two with the smaller wall time (B when A is empty).
best_of() {
  local aw bw
  [ -z "$1" ] && { echo "$2"; return; }
  read -r _ aw _ <<<"$1"
  read -r _ bw _ <<<"$2"
  if (( $(echo "$bw < $aw" | bc) )); then echo "$2"; else echo "$1"; fi
}

table "all cores"
table "2 cores (taskset -c 0,1)" taskset -c 0,1
