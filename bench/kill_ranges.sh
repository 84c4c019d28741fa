#!/usr/bin/env bash
# A kill -9 loop of a download in ranges: nginx limits each connection (limit_rate) and serves
# one large file; each round starts korvane /conn:8 on it from nothing, kills it with SIGKILL at
# a random moment, then lets a final run (with /conn:8, or with one connection every third
# round) go to its end. Every round the final file must equal the served one byte for byte,
# with no partial file or record left beside it, and the final run must ask for nothing but
# the bytes the record of the killed run did not claim: each of its requests starts where a
# range of that record was not done, each range not done is asked once, and nothing else.
# Prints one line per round and the tally; ends 1 when a round failed.
# Usage: bench/kill_ranges.sh [BUILD_FOLDER (default: the release build of scripts/run)]
#                             [ROUNDS, default 100] [SIZE_MIB, default 256] [RATE, default 16m]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
rounds=${2:-100}
size_mib=${3:-256}
rate=${4:-16m}

bench_setup www
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$E2E_DIR/www/big.bin"
want=$(sha256sum <"$E2E_DIR/www/big.bin" | cut -d' ' -f1)
start_nginx ranges "$E2E_DIR/www" "limit_rate $rate;"
uri="http://127.0.0.1:$NGINX_PORT/big.bin"
out="$E2E_DIR/out"
# A full download takes about size / (8 * rate) seconds: the kills fall anywhere in it.
full_ms=$(( size_mib * 1000 / (8 * ${rate%m}) ))
[ "$full_ms" -lt 200 ] && full_ms=200

failed=0 ranged=0 early=0 late=0
for round in $(seq 1 "$rounds"); do
  rm -f "$out"/big.bin*
  (cd "$out" && exec "$korvane" /g /conn:8 "/u:$uri" >/dev/null 2>&1) &
  pid=$!
  moment=$(( (RANDOM * 32768 + RANDOM) % full_ms ))
  sleep "$(printf '%d.%03d' $((moment / 1000)) $((moment % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # What the killed run claims: "first-last" of every range not done ("" without ranges).
  expected=""
  if [ -f "$out/big.bin.ETag" ] && grep -q '^Range ' "$out/big.bin.ETag"; then
    expected=$(awk '$1 == "Range" && $2 + $4 < $3 { print $2 + $4 }' "$out/big.bin.ETag" | sort -n | tr '\n' ' ')
    ranged=$((ranged + 1))
  elif [ -e "$out/big.bin" ]; then
    late=$((late + 1))  # the killed run had finished
  else
    early=$((early + 1))  # killed before its first answer
  fi
  conn=8
  [ $((round % 3)) -eq 0 ] && conn=1
  # nginx logs a request of the killed run only when it sees the connection gone, which may be
  # after the final run began: a marker request between the two runs gets a connection serial
  # above every connection of the killed run, and only later connections count.
  : >"$NGINX_LOG"
  curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/korvane-e2e-marker"
  marker=$(grep -m1 'korvane-e2e-marker' "$NGINX_LOG" | grep -o 'conn=[0-9]*' | cut -d= -f2)
  (cd "$out" && "$korvane" /g /conn:$conn "/u:$uri" >/dev/null 2>&1) || true
  got=$(sha256sum <"$out/big.bin" 2>/dev/null | cut -d' ' -f1 || true)
  final_lines=$(awk -v m="$marker" '{ if (match($0, /conn=[0-9]+/) && substr($0, RSTART + 5, RLENGTH - 5) + 0 > m) print }' "$NGINX_LOG")
  asked=$(grep -o 'range=bytes=[0-9]*' <<<"$final_lines" | cut -d= -f3 | sort -n | tr '\n' ' ' || true)
  whole=$(grep -c 'big.bin.*range=-' <<<"$final_lines" || true)
  verdict=ok
  [ "$got" = "$want" ] || verdict="not byte-exact"
  [ -e "$out/big.bin.Get" ] || [ -e "$out/big.bin.ETag" ] && verdict="partial left beside the file"
  if [ -n "$expected" ] && { [ "$asked" != "$expected" ] || [ "$whole" -ne 0 ]; }; then
    verdict="asked [$asked] whole=$whole, not the ranges not done [$expected]"
  fi
  echo "round $round: conn=$conn ${expected:+ranges not done: $(wc -w <<<"$expected") }$verdict"
  [ "$verdict" = ok ] || failed=$((failed + 1))
done
echo "rounds=$rounds failed=$failed killed-with-ranges-record=$ranged killed-before-the-answer=$early finished-before-the-kill=$late"
[ "$failed" -eq 0 ]
