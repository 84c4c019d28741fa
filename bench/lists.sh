#!/usr/bin/env bash
# Benchmark of list files. First 1000 files of 16 KiB from nginx on loopback (tmpfs on both
# sides), fetched from one list over one kept-alive connection by korvane, by `curl -s -K`
# with the same URLs and outputs, and by `wget -q -i`, in the same run; then a list file of
# 100,000 lines loaded and written back (every entry ignored, so nothing is fetched), with
# its time and peak memory.
# Usage: bench/lists.sh [BUILD_FOLDER (default: the release build of scripts/run)] [RUNS, default 5]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
runs=${2:-5}
files=1000

bench_setup www/f big
for i in $(seq 1 $files); do head -c 16384 /dev/urandom >"$E2E_DIR/www/f/$i.bin"; done
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
base="http://127.0.0.1:$NGINX_PORT/f"

for i in $(seq 1 $files); do printf '%s/%d.bin\r\n' "$base" "$i"; done >"$E2E_DIR/list.lst"
for i in $(seq 1 $files); do printf 'url = "%s/%d.bin"\noutput = "%d.bin"\n' "$base" "$i" "$i"; done >"$E2E_DIR/curl.cfg"
for i in $(seq 1 $files); do printf '%s/%d.bin\n' "$base" "$i"; done >"$E2E_DIR/urls.txt"

# measure_files NAME COMMAND...: measure, and a warning when the run left other than $files
# files of 16 KiB.
measure_files() {
  local result got
  result=$(measure "$@")
  got=$(find "$E2E_DIR/out" -name '*.bin' -size 16k | wc -l)
  [ "$got" -eq "$files" ] || echo "warning: $1 left $got of $files files" >&2
  echo "$result"
}

echo "$files files of 16 KiB, one list, keep-alive (best of $runs)"
printf '%-8s %8s %10s\n' tool wall_s peak_kib
curl_r=$(measure_files curl curl -s -K "$E2E_DIR/curl.cfg")
wget_r=$(measure_files wget wget -q -i "$E2E_DIR/urls.txt")
korvane_r=$(measure_files korvane "$korvane" /g /keep "/f:$E2E_DIR/list.lst")
for r in "$curl_r" "$wget_r" "$korvane_r"; do
  read -r n w _ m <<<"$r"
  printf '%-8s %8s %10s\n' "$n" "$w" "$m"
done
read -r _ cw _ <<<"$curl_r"
read -r _ ww _ <<<"$wget_r"
read -r _ kw _ <<<"$korvane_r"
echo "korvane/curl wall: $(ratio "$kw" "$cw")  korvane/wget wall: $(ratio "$kw" "$ww")"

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
echo "load + write back / korvane's $files-file run: $(ratio "$bw" "$kw")"
