#!/usr/bin/env bash
# Benchmark of the fetch engine against curl and wget on loopback: nginx serves from tmpfs,
# downloads go to tmpfs (or under BENCH_ROOT). The tools take turns, one run each, RUNS
# rounds; each keeps its best wall time. korvane runs twice a round: through its output
# buffer, and with [Fetch] Splice=Yes (socket -> pipe -> file). Prints wall, user and system
# time and peak memory of each, and korvane's ratios to curl.
# Usage: bench/engine.sh [SIZE_MIB, default 1024] [RUNS, default 3] [BUILD_FOLDER]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
size_mib=${1:-1024}
runs=${2:-3}
bench_program "${3:-}"

bench_setup www
head -c $((size_mib * 1048576)) /dev/zero | tr '\0' 'k' >"$E2E_DIR/www/big.bin"
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
url="http://127.0.0.1:$NGINX_PORT/big.bin"
printf '[Fetch]\r\nSplice=No\r\n' >"$E2E_DIR/home/buffer.ini"
printf '[Fetch]\r\nSplice=Yes\r\n' >"$E2E_DIR/home/splice.ini"
echo "$size_mib MiB over http into $(df --output=fstype "$E2E_DIR/out" | tail -n 1), best of $runs, the tools in turns"

# timed NAME COMMAND...: one run in an emptied output folder; prints "NAME wall user sys peak_kib".
timed() {
  local name=$1 start line wall user sys rss
  shift
  rm -rf "$E2E_DIR/out" && mkdir "$E2E_DIR/out"
  start=$EPOCHREALTIME
  line=$(cd "$E2E_DIR/out" && /usr/bin/time -f '%U %S %M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
  wall=$(echo "scale=3; ($EPOCHREALTIME - $start) / 1" | bc)
  read -r user sys rss <<<"$line"
  cmp -s "$E2E_DIR/out/big.bin" "$E2E_DIR/www/big.bin" || echo "warning: $name's file differs" >&2
  echo "$name $wall $user $sys $rss"
}

tools=(curl wget korvane korvane-splice)
declare -A best
for _ in $(seq 1 "$runs"); do
  for tool in "${tools[@]}"; do
    case $tool in
      curl) r=$(timed curl curl -s -o big.bin "$url") ;;
      wget) r=$(timed wget wget -q -O big.bin "$url") ;;
      korvane) r=$(timed korvane "$korvane" /g "/i:$E2E_DIR/home/buffer.ini" "/u:$url") ;;
      korvane-splice) r=$(timed korvane-splice "$korvane" /g "/i:$E2E_DIR/home/splice.ini" "/u:$url") ;;
    esac
    read -r _ w _ <<<"$r"
    read -r _ bw _ <<<"${best[$tool]:-x 999999}"
    if (( $(echo "$w < $bw" | bc) )); then best[$tool]=$r; fi
  done
done

printf '%-15s %8s %8s %8s %10s\n' tool wall_s user_s sys_s peak_kib
for tool in "${tools[@]}"; do
  read -r n w u s m <<<"${best[$tool]}"
  printf '%-15s %8s %8s %8s %10s\n' "$n" "$w" "$u" "$s" "$m"
done
read -r _ cw cu _ <<<"${best[curl]}"
read -r _ kw ku _ km <<<"${best[korvane]}"
read -r _ sw su _ <<<"${best[korvane-splice]}"
echo "korvane/curl wall: $(ratio "$kw" "$cw")  user: korvane $ku s, curl $cu s  korvane peak: $((km / 1024)) MiB"
echo "korvane with splice/curl wall: $(ratio "$sw" "$cw")  user: $su s"
