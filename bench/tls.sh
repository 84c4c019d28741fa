#!/usr/bin/env bash
# Benchmark of https on loopback against curl: one large file from nginx with TLS (tmpfs on
# both sides), then 200 files of 16 KiB from one list: over one kept connection, then from a
# server that closes after every response (keepalive_timeout 0: a new connection per file,
# resumed sessions), and beside it the same with resumption refused by the server (a full
# handshake per file). The certificates come from a test authority made here.
# Usage: bench/tls.sh [BUILD_FOLDER (default: the release build of scripts/run)] [SIZE_MIB, default 256] [RUNS, default 3]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
bench_program "${1:-}"
real_home=$HOME  # the DLL cache of scripts/windows-openssl lives there; bench_setup moves HOME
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
tls="ssl_certificate $pki/server.pem; ssl_certificate_key $pki/server.key; access_log off; keepalive_requests 100000;"
start_nginx bench "$E2E_DIR/www" "$tls" ssl
base="https://127.0.0.1:$NGINX_PORT"
start_nginx closing "$E2E_DIR/www" "$tls keepalive_timeout 0;" ssl
closing_base="https://127.0.0.1:$NGINX_PORT"
start_nginx full "$E2E_DIR/www" "$tls keepalive_timeout 0; ssl_session_tickets off; ssl_session_cache off;" ssl
full_base="https://127.0.0.1:$NGINX_PORT"
# lists NAME BASE: the korvane list and the curl configuration of the 200 files from BASE.
lists() {
  for i in $(seq 1 $files); do printf '%s/f/%d.bin\r\n' "$2" "$i"; done >"$E2E_DIR/$1.lst"
  for i in $(seq 1 $files); do printf 'url = "%s/f/%d.bin"\noutput = "%d.bin"\n' "$2" "$i" "$i"; done >"$E2E_DIR/$1.cfg"
}
lists list "$base"
lists closing "$closing_base"
lists full "$full_base"
: >"$E2E_DIR/empty.lst"

echo "one file of $size_mib MiB over https (best of $runs)"
printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
c=$(measure curl curl -s --cacert "$pki/ca.pem" -o big.bin "$base/big.bin")
k=$(measure korvane "$korvane" /g "/i:$E2E_DIR/tls.ini" "/u:$base/big.bin")
for r in "$c" "$k"; do read -r n w u m <<<"$r"; printf '%-8s %8s %8s %10s\n' "$n" "$w" "$u" "$m"; done
read -r _ cw cc _ <<<"$c"
read -r _ kw kc _ <<<"$k"
echo "korvane/curl wall: $(ratio "$kw" "$cw")  cpu: $(ratio "$kc" "$cc")"
# The same file through the Windows build under Wine, when both are here: the engine driven as
# the window drives it, with the OpenSSL DLLs of scripts/windows-openssl beside it, in a Wine
# prefix of its own (a linked copy of the build's) whose server stays up between the runs.
win_program=${KORVANE_WINDOWS_PROGRAM:-$repo/build/windows/tests/korvane_drive.exe}
if command -v wine >/dev/null && [ -f "$win_program" ] && win_dlls=$(HOME=$real_home "$repo/scripts/windows-openssl"); then
  win_prefix=$(mktemp -d /tmp/korvane-bench-wine.XXXXXX)
  rmdir "$win_prefix"
  if ! cp -al "$repo/build/wineprefix" "$win_prefix" 2>/dev/null; then
    rm -rf "$win_prefix"
    WINEPREFIX=$win_prefix wineboot -i >/dev/null 2>&1
  fi
  for reg in system.reg user.reg userdef.reg; do
    [ -f "$repo/build/wineprefix/$reg" ] && cp --remove-destination "$repo/build/wineprefix/$reg" "$win_prefix/$reg"
  done
  export WINEPREFIX=$win_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null; rm -rf "$win_prefix"; e2e_cleanup' EXIT
  wineserver -p </dev/null >/dev/null 2>&1
  mkdir -p "$E2E_DIR/win"
  cp "$win_program" "$win_dlls/libcrypto-3-x64.dll" "$win_dlls/libssl-3-x64.dll" "$E2E_DIR/win/"
  win_exe="$E2E_DIR/win/$(basename "$win_program")"
  # Wine's own services start with the first program and stay with the server: started here,
  # away from the pipes of the measurements.
  wine "$win_exe" "/?" </dev/null >/dev/null 2>&1 || true
  zpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
  printf '[TLS]\r\nCAFile=%s\r\n' "$(zpath "$pki/ca.pem")" >"$E2E_DIR/win.ini"
  # The server's own CPU time (the program's sockets and waits go through it), in seconds.
  server_cpu() {
    local pid
    for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
      if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$win_prefix"; then
        awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$pid/stat"
        return
      fi
    done
    echo 0
  }
  before=$(server_cpu)
  wk=$(measure windows wine "$win_exe" /g "/i:$(zpath "$E2E_DIR/win.ini")" "/u:$base/big.bin")
  server_per_run=$(echo "scale=2; ($(server_cpu) - $before) / $runs" | bc)
  we=$(measure wine-start wine "$win_exe" /g "/i:$(zpath "$E2E_DIR/win.ini")" "/f:$(zpath "$E2E_DIR/empty.lst")")
  echo "the Windows build under Wine, the same file (best of $runs)"
  printf '%-10s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
  for r in "$k" "$wk" "$we"; do read -r n w u m <<<"$r"; printf '%-10s %8s %8s %10s\n' "$n" "$w" "$u" "$m"; done
  read -r _ ww wc _ <<<"$wk"
  read -r _ sw _ _ <<<"$we"
  echo "windows/linux wall: $(ratio "$ww" "$kw")  cpu: $(ratio "$wc" "$kc")  windows/curl wall: $(ratio "$ww" "$cw")"
  echo "(wine-start: the Windows program with an empty list, $sw s; Wine's server besides: $server_per_run s cpu per run)"
else
  echo "(no Windows column: it needs wine and $win_program; build the windows preset)"
fi

# files_case TITLE LIST: korvane and curl -K on the same 200 files; sets kw (korvane's wall).
files_case() {
  echo "$files files of 16 KiB over https, one list, $1 (best of $runs)"
  printf '%-8s %8s %8s %10s\n' tool wall_s cpu_s peak_kib
  local c k n w u m cw cc kc
  c=$(measure curl curl -s --cacert "$pki/ca.pem" -K "$E2E_DIR/$2.cfg")
  k=$(measure korvane "$korvane" /g "/i:$E2E_DIR/tls.ini" "/f:$E2E_DIR/$2.lst")
  for r in "$c" "$k"; do read -r n w u m <<<"$r"; printf '%-8s %8s %8s %10s\n' "$n" "$w" "$u" "$m"; done
  read -r _ cw cc _ <<<"$c"
  read -r _ kw kc _ <<<"$k"
  [ "$(find "$E2E_DIR/out" -name '*.bin' -size 16k | wc -l)" -eq "$files" ] || echo "warning: korvane left other than $files files" >&2
  echo "korvane/curl wall: $(ratio "$kw" "$cw")  cpu: $(ratio "$kc" "$cc")"
}
files_case "one kept connection" list
e=$(measure empty "$korvane" /g "/i:$E2E_DIR/tls.ini" "/f:$E2E_DIR/empty.lst")
read -r _ ew _ _ <<<"$e"
echo "korvane per file: $(echo "scale=2; ($kw - $ew) * 1000 / $files" | bc) ms (less a run with an empty list, $ew s; binding the library and loading the authorities happen once, at the first https connection)"
files_case "a new connection per file (keepalive_timeout 0), sessions resumed" closing
files_case "a new connection per file, resumption refused by the server (full handshakes)" full
