#!/usr/bin/env bash
# Benchmark of list files. Files of 16 KiB from nginx on loopback, fetched from one list over
# one kept-alive connection into a folder on the machine's disk (the work folder lives under
# BENCH_ROOT, /var/tmp unless set; its file system is printed), by korvane and by `curl -s -K`
# with the same URLs and outputs, in the same run: 1,000 files (and `wget -q -i` beside them),
# then 10,000, with korvane's growth of the time per entry between the two. Each run starts
# with its output folder emptied. With BENCH_PERF=1 a profile of korvane's 10,000-file run
# follows (perf from Debian). Last, a list file of 100,000 lines loaded and written back
# (every entry ignored, so nothing is fetched), with its time and peak memory.
# Usage: bench/lists.sh [BUILD_FOLDER (default: the release build of scripts/run)] [RUNS, default 5]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
runs=${2:-5}
export BENCH_ROOT=${BENCH_ROOT:-/var/tmp}

bench_setup www/f big
export BENCH_SET_ASIDE=1
echo "output folder $E2E_DIR/out on $(df --output=fstype "$E2E_DIR/out" | tail -n 1) ($(df --output=source "$E2E_DIR/out" | tail -n 1))"
for i in $(seq 1 10000); do head -c 16384 /dev/urandom >"$E2E_DIR/www/f/$i.bin"; done
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
base="http://127.0.0.1:$NGINX_PORT/f"

# lists N: the korvane list, the curl configuration and the wget list of files 1 to N.
lists() {
  for i in $(seq 1 "$1"); do printf '%s/%d.bin\r\n' "$base" "$i"; done >"$E2E_DIR/list$1.lst"
  for i in $(seq 1 "$1"); do printf 'url = "%s/%d.bin"\noutput = "%d.bin"\n' "$base" "$i" "$i"; done >"$E2E_DIR/curl$1.cfg"
  for i in $(seq 1 "$1"); do printf '%s/%d.bin\n' "$base" "$i"; done >"$E2E_DIR/urls$1.txt"
}

# measure_files N NAME COMMAND...: measure, and a warning when the run left other than N
# files of 16 KiB.
measure_files() {
  local n=$1 result got
  shift
  result=$(measure "$@")
  got=$(find "$E2E_DIR/out" -name '*.bin' -size 16k | wc -l)
  [ "$got" -eq "$n" ] || echo "warning: $1 left $got of $n files" >&2
  echo "$result"
}

# better A B: the measure line of the two with the smaller wall time (A when B is empty).
better() {
  local _n aw bw
  read -r _n aw _ <<<"$1"
  read -r _n bw _ <<<"${2:-$1}"
  if (( $(echo "$bw < $aw" | bc) )); then echo "$2"; else echo "$1"; fi
}

# files_case N [wget]: prints the table of N files and sets kw (korvane's wall) and cw (curl's).
# The tools take turns, one run each, $runs rounds; each keeps its best.
files_case() {
  local n=$1 r name w m ww round c="" g="" k=""
  lists "$n"
  echo "$n files of 16 KiB, one list, keep-alive, into the disk folder (best of $runs, the tools in turns)"
  printf '%-8s %8s %10s\n' tool wall_s peak_kib
  for round in $(seq 1 "$runs"); do
    c=$(better "$(runs=1 measure_files "$n" curl curl -s -K "$E2E_DIR/curl$n.cfg")" "$c")
    [ "${2:-}" = wget ] && g=$(better "$(runs=1 measure_files "$n" wget wget -q -i "$E2E_DIR/urls$n.txt")" "$g")
    k=$(better "$(runs=1 measure_files "$n" korvane "$korvane" /g /keep "/f:$E2E_DIR/list$n.lst")" "$k")
  done
  local results=("$c")
  [ "${2:-}" = wget ] && results+=("$g")
  results+=("$k")
  for r in "${results[@]}"; do
    read -r name w _ m <<<"$r"
    printf '%-8s %8s %10s\n' "$name" "$w" "$m"
  done
  read -r _ cw _ <<<"${results[0]}"
  read -r _ kw _ <<<"${results[${#results[@]} - 1]}"
  if [ "${2:-}" = wget ]; then
    read -r _ ww _ <<<"${results[1]}"
    echo "korvane/curl wall: $(ratio "$kw" "$cw")  korvane/wget wall: $(ratio "$kw" "$ww")"
  else
    echo "korvane/curl wall: $(ratio "$kw" "$cw")"
  fi
}

files_case 1000 wget
kw1000=$kw
files_case 10000
kw10000=$kw
per1000=$(echo "scale=6; $kw1000 / 1000" | bc)
per10000=$(echo "scale=6; $kw10000 / 10000" | bc)
echo "korvane per entry: $(echo "scale=3; $per1000 * 1000000 / 1" | bc) us at 1000, $(echo "scale=3; $per10000 * 1000000 / 1" | bc) us at 10000; growth: $(ratio "$per10000" "$per1000")"

if [ "${BENCH_PERF:-}" = 1 ]; then
  rm -rf "$E2E_DIR/out" && mkdir "$E2E_DIR/out"
  (cd "$E2E_DIR/out" && perf record -q -F 5000 -g -o "$E2E_DIR/perf.data" "$korvane" /g /keep "/f:$E2E_DIR/list10000.lst" \
    </dev/null >/dev/null 2>&1) || true
  echo "profile of korvane's 10000-file run (self time, top 25):"
  perf report -i "$E2E_DIR/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -25 || true
fi
rm -rf "$E2E_DIR/out" "$E2E_DIR"/aside.* "$E2E_DIR/www/f" && mkdir "$E2E_DIR/out"

# 100,000 lines: load, a run that skips every (ignored) entry, the write-back.
lines=100000
for i in $(seq 1 $lines); do printf 'http://127.0.0.1:9/some/folder/file%06d.bin /s:/tmp/save /i\r\n' "$i"; done \
  >"$E2E_DIR/big/big.lst"
cp "$E2E_DIR/big/big.lst" "$E2E_DIR/big/expected.lst"
best=""
for _ in $(seq 1 "$runs"); do
  line=$(cd "$E2E_DIR/big" && /usr/bin/time -f '%e %M' "$korvane" /f:big.lst 2>&1 >/dev/null </dev/null | tail -n 1)
  read -r wall rss <<<"$line"
  if [ -z "$best" ] || (( $(echo "$wall < ${best%% *}" | bc) )); then best="$wall $rss"; fi
done
read -r bw bm <<<"$best"
cmp -s "$E2E_DIR/big/big.lst" "$E2E_DIR/big/expected.lst" || echo "warning: the written list differs from the one read" >&2
block_kib=$((lines * 2356 / 1024))
echo "$lines lines: load + write back ${bw} s, peak ${bm} KiB (list block ${block_kib} KiB, beyond it $(((bm - block_kib) / 1024)) MiB)"
echo "load + write back / korvane's 1000-file run: $(ratio "$bw" "$kw1000")"
