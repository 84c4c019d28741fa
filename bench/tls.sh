#!/usr/bin/env bash
# Benchmark of https on loopback against curl: one large file from nginx with TLS (tmpfs on
# both sides), then 200 files of 16 KiB from one list (korvane makes a TLS connection per
# file; curl -K keeps one). The certificates come from a test authority made here.
# Usage: bench/tls.sh [BUILD_FOLDER (default: the release build of scripts/run)] [SIZE_MIB, default 256] [RUNS, default 3]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
size_mib=${2:-256}
runs=${3:-3}
files=200

bench_setup www/f pki
pki="$E2E_DIR/pki"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$pki/ca.key" 2>/dev/null
openssl req -x509 -new -key "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj "/CN=Bench Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$pki/server.key" 2>/dev/null
openssl req -new -key "$pki/server.key" -out "$pki/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
printf '[TLS]\r\nCAFile=%s\r\n' "$pki/ca.pem" >"$E2E_DIR/tls.ini"

head -c $((size_mib * 1048576)) /dev/zero | tr '\0' 'k' >"$E2E_DIR/www/big.bin"
for i in $(seq 1 $files); do head -c 16384 /dev/urandom >"$E2E_DIR/www/f/$i.bin"; done
start_nginx bench "$E2E_DIR/www" \
  "ssl_certificate $pki/server.pem; ssl_certificate_key $pki/server.key; access_log off; keepalive_requests 100000;" ssl
base="https://127.0.0.1:$NGINX_PORT"
for i in $(seq 1 $files); do printf '%s/f/%d.bin\r\n' "$base" "$i"; done >"$E2E_DIR/list.lst"
: >"$E2E_DIR/empty.lst"
for i in $(seq 1 $files); do printf 'url = "%s/f/%d.bin"\noutput = "%d.bin"\n' "$base" "$i" "$i"; done >"$E2E_DIR/curl.cfg"

echo "one file of $size_mib MiB over https (best of $runs)"
printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
c=$(measure curl curl -s --cacert "$pki/ca.pem" -o big.bin "$base/big.bin")
k=$(measure korvane "$korvane" /g "/i:$E2E_DIR/tls.ini" "/u:$base/big.bin")
for r in "$c" "$k"; do read -r n w u m <<<"$r"; printf '%-8s %8s %8s %10s\n' "$n" "$w" "$u" "$m"; done
read -r _ cw cc _ <<<"$c"
read -r _ kw kc _ <<<"$k"
echo "korvane/curl wall: $(ratio "$kw" "$cw")  cpu: $(ratio "$kc" "$cc")"

echo "$files files of 16 KiB over https, one list (best of $runs)"
printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
c=$(measure curl curl -s --cacert "$pki/ca.pem" -K "$E2E_DIR/curl.cfg")
k=$(measure korvane "$korvane" /g "/i:$E2E_DIR/tls.ini" "/f:$E2E_DIR/list.lst")
e=$(measure empty "$korvane" /g "/i:$E2E_DIR/tls.ini" "/f:$E2E_DIR/empty.lst")
for r in "$c" "$k"; do read -r n w u m <<<"$r"; printf '%-8s %8s %8s %10s\n' "$n" "$w" "$u" "$m"; done
read -r _ cw cc _ <<<"$c"
read -r _ kw kc _ <<<"$k"
read -r _ ew _ _ <<<"$e"
echo "korvane/curl wall: $(ratio "$kw" "$cw")  cpu: $(ratio "$kc" "$cc")"
echo "korvane per file: $(echo "scale=2; ($kw - $ew) * 1000 / $files" | bc) ms (less a run with an empty list, $ew s; binding the library and loading the authorities happen once, at the first https connection)"
