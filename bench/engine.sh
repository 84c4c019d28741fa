#!/usr/bin/env bash
# Benchmark of the fetch engine against curl and wget on loopback: nginx serves from tmpfs,
# downloads go to tmpfs. Prints wall time, CPU time and peak memory of each, and korvane's
# ratios to curl. Usage: bench/engine.sh [SIZE_MIB, default 1024] [RUNS, default 3]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/tests/e2e/lib.sh"
size_mib=${1:-1024}
runs=${2:-3}
"$repo/scripts/run" /? >/dev/null   # builds the release program
korvane="$repo/build/linux/korvane"

E2E_DIR=$(mktemp -d /dev/shm/korvane-bench.XXXXXX)
chmod 755 "$E2E_DIR"
trap e2e_cleanup EXIT
mkdir -p "$E2E_DIR/www" "$E2E_DIR/out" "$E2E_DIR/home"
head -c $((size_mib * 1048576)) /dev/zero | tr '\0' 'k' >"$E2E_DIR/www/big.bin"
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
url="http://127.0.0.1:$NGINX_PORT/big.bin"
export HOME="$E2E_DIR/home"

# measure NAME COMMAND...: best of $runs; prints "NAME wall user+sys maxrss_kib"
measure() {
  local name=$1; shift
  local best="" line
  for _ in $(seq 1 "$runs"); do
    rm -f "$E2E_DIR/out/"*
    line=$(cd "$E2E_DIR/out" && /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
    read -r wall user sys rss <<<"$line"
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$best" ] || (( $(echo "$wall < ${best%% *}" | bc) )); then best="$wall $cpu $rss"; fi
  done
  echo "$name $best"
}

printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
results=()
for tool in curl wget korvane; do
  case $tool in
    curl) r=$(measure curl curl -s -o big.bin "$url") ;;
    wget) r=$(measure wget wget -q -O big.bin "$url") ;;
    korvane) r=$(measure korvane "$korvane" /g "/u:$url") ;;
  esac
  results+=("$r")
  read -r n w c m <<<"$r"
  printf '%-8s %8s %8s %10s\n' "$n" "$w" "$c" "$m"
done
read -r _ cw cc _ <<<"${results[0]}"
read -r _ kw kc km <<<"${results[2]}"
echo "korvane/curl wall: $(echo "scale=3; $kw / $cw" | bc)  cpu: $(echo "scale=3; $kc / $cc" | bc)  korvane peak: $((km / 1024)) MiB"
