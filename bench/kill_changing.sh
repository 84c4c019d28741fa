#!/usr/bin/env bash
# A kill -9 loop over a file that changes on the server. nginx serves one file slowly enough
# that a download takes about three quarters of a second. Each round lasts 1.5 s: korvane is
# started and killed with SIGKILL at a random moment, again and again (each run resumes what
# the last one left), while the file on the server is replaced (atomically, by a rename) with
# the next of four versions of the same size at one random moment of the round. Then a final
# run goes to its end. Its file, and that of any killed run that got to its end, must equal
# one whole version (sha256) and have no partial file or record left beside it. Runs twice:
# nginx with entity tags (ETag and Last-Modified) and with "etag off" (Last-Modified alone).
# The versions come back in turn, so an older entity is put back as often as a newer one.
# Prints the rounds, the kills, the files checked, how the resumes were answered (206 partial,
# 412 refused, 200 whole) and every file that is no whole version; ends 1 when there is one.
# Usage: bench/kill_changing.sh [BUILD_FOLDER (default: the release build of scripts/run)]
#                               [ROUNDS per variant, default 100]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
rounds=${2:-100}

bench_setup www/f versions dl
size=3000000
base=$(date -d '2024-01-01 00:00:00 UTC' +%s)
declare -A version_of=()
for v in 0 1 2 3; do
  head -c "$size" /dev/urandom >"$E2E_DIR/versions/v$v.bin"
  touch -d "@$((base + v * 3600))" "$E2E_DIR/versions/v$v.bin"
  version_of[$(sha256sum "$E2E_DIR/versions/v$v.bin" | cut -d' ' -f1)]=$v
done

current=0
# put_version V: V becomes the served file in one rename (nginx keeps sending a file it has
# open to its end, so every answer is of one version).
put_version() {
  cp -p "$E2E_DIR/versions/v$1.bin" "$E2E_DIR/www/f/.next"
  mv -f "$E2E_DIR/www/f/.next" "$E2E_DIR/www/f/f.bin"
}

# ms N: a random number of milliseconds below N as seconds for sleep.
ms() { printf '0.%03d' $((RANDOM % $1)); }

# check_whole NAME ROUND WHO: dl/f.bin must be one whole version with no partial file or
# record beside it; counts the file in files, a failure in bad.
check_whole() {
  local sum
  sum=$(sha256sum "$E2E_DIR/dl/f.bin" 2>/dev/null | cut -d' ' -f1 || true)
  files=$((files + 1))
  if [ -z "$sum" ] || [ -z "${version_of[$sum]+x}" ] || [ -e "$E2E_DIR/dl/f.bin.Get" ] ||
    [ -e "$E2E_DIR/dl/f.bin.ETag" ]; then
    bad=$((bad + 1))
    echo "round $2 ($1): the file of $3 (${sum:-none}) is no whole version; left: $(ls "$E2E_DIR/dl" | tr '\n' ' ')" >&2
  fi
}

total_rounds=0
total_kills=0
total_files=0
total_bad=0
variant() {
  local name=$1 extra=$2 round kills=0 rc pid swapper start
  files=0
  bad=0
  put_version "$current"
  start_nginx "$name" "$E2E_DIR/www" "location /f/ { limit_rate 4m; $extra }"
  local url="http://127.0.0.1:$NGINX_PORT/f/f.bin" log=$NGINX_LOG
  rm -rf "$E2E_DIR/dl" && mkdir "$E2E_DIR/dl"
  for round in $(seq 1 "$rounds"); do
    current=$(((current + 1) % 4))
    (sleep "$(ms 1500)"; put_version "$current") &
    swapper=$!
    start=$(date +%s%N)
    while [ $(($(date +%s%N) - start)) -lt 1500000000 ]; do
      (cd "$E2E_DIR/dl" && exec "$korvane" /g "/u:$url" </dev/null >/dev/null 2>&1) &
      pid=$!
      sleep "$(ms 600)"
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      kills=$((kills + 1))
      # A run that got to the end before its kill: its file is checked too, and the next
      # run starts over.
      if [ -e "$E2E_DIR/dl/f.bin" ]; then
        check_whole "$name" "$round" "a killed run"
        rm -f "$E2E_DIR"/dl/f.bin*
      fi
    done
    wait "$swapper"
    rc=0
    (cd "$E2E_DIR/dl" && "$korvane" /g "/u:$url" </dev/null >"$E2E_DIR/final.log" 2>&1) || rc=$?
    [ "$rc" -eq 2 ] || { bad=$((bad + 1)); echo "round $round ($name): the final run ended $rc" >&2; }
    check_whole "$name" "$round" "the final run"
    rm -f "$E2E_DIR"/dl/f.bin*
  done
  local joined refused whole
  joined=$(grep -c '|206|range=bytes=[1-9]' "$log" || true)
  refused=$(grep -c '|412|range=bytes=[1-9]' "$log" || true)
  whole=$(grep -c '|200|range=bytes=[1-9]' "$log" || true)
  echo "$name: $rounds rounds, $kills kill -9, $files whole files checked ($rounds of final runs), $bad failed;" \
    "resumes answered: $joined 206 (spliced unless they do not fit the record), $refused 412, $whole 200 (whole)"
  total_rounds=$((total_rounds + rounds))
  total_kills=$((total_kills + kills))
  total_bad=$((total_bad + bad))
  total_files=$((total_files + files))
}

variant etag ""
variant noetag "etag off;"
echo "all: $total_rounds rounds, $total_kills kill -9, $total_files files checked, $total_bad not one whole version"
[ "$total_bad" -eq 0 ]
