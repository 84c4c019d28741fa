#!/usr/bin/env bash
# Benchmark of one file over several connections (/conn:), in one run with the tools in turns
# (each round runs every tool once, in the same order) and the median wall time of each:
#   - 32 MiB from nginx limiting each connection to 8 MB/s (limit_rate 8m): korvane /conn:8
#     against aria2c -x8 -s8 -k1M, and /conn:4 against aria2c -x4 -s4 -k1M (targets: at most 1.0);
#   - 1 GiB on loopback without a limit: korvane /conn:4 against /conn:1 (target: at most 1.1).
# Files are served from tmpfs and downloaded to tmpfs; every download is checked byte for byte.
# Usage: bench/ranges.sh [BUILD_FOLDER (default: the release build of scripts/run)]
#                        [ROUNDS of the limited file, default 9] [ROUNDS of the large file, default 5]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
limited_rounds=${2:-9}
large_rounds=${3:-5}

bench_setup www/limited www/large
head -c $((32 * 1048576)) /dev/urandom >"$E2E_DIR/www/limited/f32.bin"
head -c $((1024 * 1048576)) /dev/urandom >"$E2E_DIR/www/large/f1g.bin"
start_nginx ranges "$E2E_DIR/www" 'sendfile on; access_log off; location /limited/ { limit_rate 8m; }'
base="http://127.0.0.1:$NGINX_PORT"

# run_one NAME FILE COMMAND...: one download into a fresh output folder; appends the wall
# time to the NAME's list and checks the file.
declare -A times=()
run_one() {
  local name=$1 file=$2; shift 2
  rm -rf "$E2E_DIR/out"
  mkdir "$E2E_DIR/out"
  local start=$EPOCHREALTIME
  (cd "$E2E_DIR/out" && "$@" >/dev/null 2>&1 </dev/null) || true  # korvane ends 2 when done
  local wall
  wall=$(echo "scale=3; ($EPOCHREALTIME - $start) / 1" | bc)
  cmp -s "$E2E_DIR/out/$(basename "$file")" "$file" || { echo "$name: the file differs" >&2; exit 1; }
  times[$name]="${times[$name]:-} $wall"
}

# median NAME: the median of NAME's times.
median() {
  local sorted
  read -r -a sorted <<<"$(tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -n | tr '\n' ' ')"
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}

aria() { aria2c -q --allow-overwrite=true --auto-file-renaming=false "$@"; }
limited="$E2E_DIR/www/limited/f32.bin"
for _ in $(seq 1 "$limited_rounds"); do
  run_one "korvane /conn:8" "$limited" "$korvane" /g /conn:8 "/u:$base/limited/f32.bin"
  run_one "aria2c -x8 -s8 -k1M" "$limited" aria -x8 -s8 -k1M "$base/limited/f32.bin"
  run_one "korvane /conn:4" "$limited" "$korvane" /g /conn:4 "/u:$base/limited/f32.bin"
  run_one "aria2c -x4 -s4 -k1M" "$limited" aria -x4 -s4 -k1M "$base/limited/f32.bin"
done
large="$E2E_DIR/www/large/f1g.bin"
for _ in $(seq 1 "$large_rounds"); do
  run_one "korvane /conn:4 (1 GiB)" "$large" "$korvane" /g /conn:4 "/u:$base/large/f1g.bin"
  run_one "korvane /conn:1 (1 GiB)" "$large" "$korvane" /g /conn:1 "/u:$base/large/f1g.bin"
done

printf '%-26s %9s   %s\n' tool median_s "times (s)"
for name in "korvane /conn:8" "aria2c -x8 -s8 -k1M" "korvane /conn:4" "aria2c -x4 -s4 -k1M" \
  "korvane /conn:4 (1 GiB)" "korvane /conn:1 (1 GiB)"; do
  printf '%-26s %9s  %s\n' "$name" "$(median "$name")" "${times[$name]}"
done
r8=$(ratio "$(median "korvane /conn:8")" "$(median "aria2c -x8 -s8 -k1M")")
r4=$(ratio "$(median "korvane /conn:4")" "$(median "aria2c -x4 -s4 -k1M")")
rl=$(ratio "$(median "korvane /conn:4 (1 GiB)")" "$(median "korvane /conn:1 (1 GiB)")")
echo "32 MiB at 8 MB/s per connection: /conn:8 / aria2c -x8 = $r8 (target <= 1.0)"
echo "32 MiB at 8 MB/s per connection: /conn:4 / aria2c -x4 = $r4 (target <= 1.0)"
echo "1 GiB without limit:             /conn:4 / /conn:1   = $rl (target <= 1.1)"
ok=1
(( $(echo "$r8 <= 1.0" | bc) )) || ok=0
(( $(echo "$r4 <= 1.0" | bc) )) || ok=0
(( $(echo "$rl <= 1.1" | bc) )) || ok=0
[ "$ok" -eq 1 ] && echo "all targets met" || { echo "a target is missed"; exit 1; }
