#!/usr/bin/env bash
# Benchmark of several downloads at once (/parallel:N). First 300 files of 16 KiB from a
# loopback server that waits 20 ms before each answer (bench/delay_server.py, a stand-in for
# a server 20 ms away): korvane /parallel:8 beside `curl --parallel --parallel-max 8 -K`,
# `wget2 --max-threads=8` and `aria2c -j8` with the same URLs, and korvane /parallel:1 beside
# the korvane given as BASE (today's program, for "nothing lost for the default"). Then 10,000
# files of 16 KiB from nginx on loopback into a folder on the machine's disk (under
# BENCH_ROOT, /var/tmp unless set; its file system is printed): /parallel:4 (also with /nosync,
# which leaves out the flush of finished files that curl never does) beside /parallel:1 and
# `curl -s -K`. The tools take turns within each round, every run into an
# emptied folder; each tool's median wall time over the rounds is printed, with the ratios.
# Usage: bench/parallel.sh [BASE_KORVANE] [ROUNDS, default 5] [BUILD_FOLDER]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${3:-}"
base=${1:-}
rounds=${2:-5}
export BENCH_ROOT=${BENCH_ROOT:-/var/tmp}

bench_setup slow www
echo "output folder $E2E_DIR/out on $(df --output=fstype "$E2E_DIR/out" | tail -n 1)"

# one_run COUNT COMMAND...: the wall time of one run in an emptied output folder, in seconds;
# a warning when the run did not leave COUNT files of 16 KiB.
one_run() {
  local n=$1 start got
  shift
  rm -rf "$E2E_DIR/out"
  mkdir "$E2E_DIR/out"
  start=$EPOCHREALTIME
  (cd "$E2E_DIR/out" && "$@" >/dev/null 2>&1 </dev/null) || true
  echo "scale=3; ($EPOCHREALTIME - $start) / 1" | bc
  got=$(find "$E2E_DIR/out" -name '*.bin' -size 16k | wc -l)
  [ "$got" -eq "$n" ] || echo "warning: $* left $got of $n files" >&2
}

# median FILE: the median of the numbers in FILE, one per line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# turns COUNT NAME... : every round runs each tool NAME once, in turn (its command is the
# function run_NAME); then prints each tool's median.
turns() {
  local n=$1 name r
  shift
  for name in "$@"; do : >"$E2E_DIR/times.$name"; done
  for r in $(seq 1 "$rounds"); do
    for name in "$@"; do "run_$name" "$n" >>"$E2E_DIR/times.$name"; done
  done
  for name in "$@"; do echo "$name $(median "$E2E_DIR/times.$name")"; done
}

# The lists of files 1 to COUNT at BASE_URL, as korvane, curl and wget2/aria2 read them.
lists() {
  local count=$1 url=$2 tag=$3 i
  for i in $(seq 1 "$count"); do printf '%s/%d.bin\r\n' "$url" "$i"; done >"$E2E_DIR/$tag.lst"
  for i in $(seq 1 "$count"); do printf 'url = "%s/%d.bin"\noutput = "%d.bin"\n' "$url" "$i" "$i"; done >"$E2E_DIR/$tag.cfg"
  for i in $(seq 1 "$count"); do printf '%s/%d.bin\n' "$url" "$i"; done >"$E2E_DIR/$tag.txt"
}

# ---- 300 files from the server 20 ms away
for i in $(seq 1 300); do head -c 16384 /dev/urandom >"$E2E_DIR/slow/$i.bin"; done
python3 "$repo/bench/delay_server.py" "$E2E_DIR/slow" 20 "$E2E_DIR/slow.port" &
e2e_pids+=($!)
for _ in $(seq 1 100); do [ -s "$E2E_DIR/slow.port" ] && break; sleep 0.05; done
lists 300 "http://127.0.0.1:$(cat "$E2E_DIR/slow.port")" slow

# Each korvane keeps a settings file of its own (/parallel: is kept there), so that no run
# writes the one another run changed.
for h in k8 k1 k4 k4nosync k1many base; do mkdir -p "$E2E_DIR/home-$h/.config"; done
run_korvane8() { HOME="$E2E_DIR/home-k8" one_run "$1" "$korvane" /g /f:"$E2E_DIR/slow.lst" /parallel:8; }
run_curl8() { one_run "$1" curl -s --parallel --parallel-max 8 -K "$E2E_DIR/slow.cfg"; }
run_wget2() { one_run "$1" wget2 -q --max-threads=8 -i "$E2E_DIR/slow.txt"; }
run_aria2() { one_run "$1" aria2c -q -j8 -i "$E2E_DIR/slow.txt"; }
run_korvane1() { HOME="$E2E_DIR/home-k1" one_run "$1" "$korvane" /g /f:"$E2E_DIR/slow.lst" /parallel:1; }
run_base() { HOME="$E2E_DIR/home-base" one_run "$1" "$base" /g /f:"$E2E_DIR/slow.lst"; }

echo "== 300 files of 16 KiB, 20 ms before each answer (median of $rounds rounds, seconds)"
tools=(korvane8 curl8 wget2 aria2 korvane1)
[ -n "$base" ] && tools+=(base)
turns 300 "${tools[@]}" | tee "$E2E_DIR/slow.result"
get() { awk -v n="$1" '$1 == n { print $2 }' "$2"; }
k8=$(get korvane8 "$E2E_DIR/slow.result")
echo "korvane /parallel:8 / curl --parallel: $(ratio "$k8" "$(get curl8 "$E2E_DIR/slow.result")")"
echo "korvane /parallel:8 / wget2: $(ratio "$k8" "$(get wget2 "$E2E_DIR/slow.result")")"
echo "korvane /parallel:8 / aria2c: $(ratio "$k8" "$(get aria2 "$E2E_DIR/slow.result")")"
[ -n "$base" ] && echo "korvane /parallel:1 / today's korvane: $(ratio "$(get korvane1 "$E2E_DIR/slow.result")" "$(get base "$E2E_DIR/slow.result")")"

# ---- 10,000 files from nginx on loopback
for i in $(seq 1 10000); do head -c 16384 /dev/urandom >"$E2E_DIR/www/$i.bin"; done
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
lists 10000 "http://127.0.0.1:$NGINX_PORT" many

run_korvane4() { HOME="$E2E_DIR/home-k4" one_run "$1" "$korvane" /g /f:"$E2E_DIR/many.lst" /parallel:4; }
run_korvane4nosync() {
  HOME="$E2E_DIR/home-k4nosync" one_run "$1" "$korvane" /g /f:"$E2E_DIR/many.lst" /parallel:4 /nosync
}
run_korvane1many() { HOME="$E2E_DIR/home-k1many" one_run "$1" "$korvane" /g /f:"$E2E_DIR/many.lst" /parallel:1; }
run_curl() { one_run "$1" curl -s -K "$E2E_DIR/many.cfg"; }

echo "== 10,000 files of 16 KiB on loopback (median of $rounds rounds, seconds)"
turns 10000 korvane4 korvane4nosync korvane1many curl | tee "$E2E_DIR/many.result"
k4=$(get korvane4 "$E2E_DIR/many.result")
echo "korvane /parallel:4 / /parallel:1: $(ratio "$k4" "$(get korvane1many "$E2E_DIR/many.result")")"
echo "korvane /parallel:4 / curl -K: $(ratio "$k4" "$(get curl "$E2E_DIR/many.result")")"
echo "korvane /parallel:4 /nosync / curl -K: $(ratio "$(get korvane4nosync "$E2E_DIR/many.result")" "$(get curl "$E2E_DIR/many.result")")"
