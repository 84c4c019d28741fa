#!/usr/bin/env bash
# Benchmark of the fetch engine against curl and wget on loopback: nginx serves from tmpfs,
# downloads go to tmpfs. Prints wall time, CPU time and peak memory of each, and korvane's
# ratios to curl. Usage: bench/engine.sh [SIZE_MIB, default 1024] [RUNS, default 3]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
size_mib=${1:-1024}
runs=${2:-3}
bench_program

bench_setup www
head -c $((size_mib * 1048576)) /dev/zero | tr '\0' 'k' >"$E2E_DIR/www/big.bin"
start_nginx bench "$E2E_DIR/www" 'sendfile on; access_log off;'
url="http://127.0.0.1:$NGINX_PORT/big.bin"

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
echo "korvane/curl wall: $(ratio "$kw" "$cw")  cpu: $(ratio "$kc" "$cc")  korvane peak: $((km / 1024)) MiB"
