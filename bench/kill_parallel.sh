#!/usr/bin/env bash
# A kill -9 loop with eight entries at once. nginx serves 24 files of 200 KB to 3 MB, each
# connection at most 4 MB/s, so a list takes a few seconds. Each round korvane /parallel:8
# fetches the list (resuming what the killed runs left) and is killed with SIGKILL at a random
# moment within 1.2 s; every file that then has its final name must be byte-exact. Every tenth
# round a run goes to its end: all 24 files byte-exact, no partial file or record left, and
# the next round starts from an empty folder. Prints the rounds, the kills, the files checked
# and every file that is not exact; ends 1 when there is one.
# Usage: bench/kill_parallel.sh [BUILD_FOLDER (default: the release build of scripts/run)]
#                               [ROUNDS, default 60]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
rounds=${2:-60}

bench_setup www/f dl
count=24
for i in $(seq 1 "$count"); do head -c $((200000 + (i * 2800000 / count))) /dev/urandom >"$E2E_DIR/www/f/$i.bin"; done
start_nginx kill "$E2E_DIR/www" "location /f/ { limit_rate 4m; }"
for i in $(seq 1 "$count"); do printf 'http://127.0.0.1:%s/f/%d.bin\r\n' "$NGINX_PORT" "$i"; done >"$E2E_DIR/list.lst"

kills=0
checked=0
bad=0
# check_finals ROUND WHO [ALL]: every file of the folder with its final name is the served
# file byte for byte; with ALL, every file is there and nothing else is left beside them.
check_finals() {
  local i name
  for i in $(seq 1 "$count"); do
    name="$E2E_DIR/dl/$i.bin"
    if [ -e "$name" ]; then
      checked=$((checked + 1))
      cmp -s "$name" "$E2E_DIR/www/f/$i.bin" || { bad=$((bad + 1)); echo "round $1 ($2): $i.bin differs" >&2; }
    elif [ -n "${3:-}" ]; then
      bad=$((bad + 1))
      echo "round $1 ($2): $i.bin is missing" >&2
    fi
  done
  if [ -n "${3:-}" ] && [ "$(ls "$E2E_DIR/dl" | wc -l)" -ne "$count" ]; then
    bad=$((bad + 1))
    echo "round $1 ($2): left beside the files: $(ls "$E2E_DIR/dl" | grep -v '^[0-9]*\.bin$' | tr '\n' ' ')" >&2
  fi
}

for round in $(seq 1 "$rounds"); do
  (cd "$E2E_DIR/dl" && exec "$korvane" /g /f:"$E2E_DIR/list.lst" /parallel:8 </dev/null >/dev/null 2>&1) &
  pid=$!
  sleep "$(printf '0.%03d' $((RANDOM % 1200)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kills=$((kills + 1))
  check_finals "$round" "killed run"
  if [ $((round % 10)) -eq 0 ]; then
    rc=0
    (cd "$E2E_DIR/dl" && "$korvane" /g /f:"$E2E_DIR/list.lst" /parallel:8 </dev/null >"$E2E_DIR/final.log" 2>&1) || rc=$?
    [ "$rc" -eq 2 ] || [ "$rc" -eq 3 ] || { bad=$((bad + 1)); echo "round $round: the final run ended $rc" >&2; }
    check_finals "$round" "final run" all
    rm -rf "$E2E_DIR/dl" && mkdir "$E2E_DIR/dl"
  fi
done
resumed=$(grep -c '|206|range=bytes=[1-9]' "$NGINX_LOG" || true)
echo "kill -9 with /parallel:8: $rounds rounds, $kills kills, $resumed resumes answered 206, $checked final files checked, $bad not exact"
[ "$bad" -eq 0 ]
