#!/usr/bin/env bash
# Benchmark of the window program under Wine against the Linux build: one large file from a
# local nginx (tmpfs on both sides) over http and over https, downloaded by the Linux build,
# by Korvane.exe /g in its window on a virtual display, and over http by a minimal Winsock
# client (bench/winsock_client.cpp: 128 KiB receives, WriteFile). Wine's own start and close
# are measured with a program that only shows an empty window (bench/empty_window.cpp) and
# taken off the window program's times before the ratios (the client's: the same client run
# without arguments, which only starts and ends); Korvane.exe /g fetching a file of one byte
# over each is shown beside them, and the ratios less it. (Korvane.exe /g with an empty list is no baseline: it waits 10 s in the box
# that says no URI was given.)
# Usage: bench/window.sh [LINUX_BUILD (default: the release build of scripts/run)]
#                        [WINDOWS_BUILD (default: build/windows)] [SIZE_MIB, default 256] [RUNS, default 3]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
source "$repo/scripts/wine_gui.sh"
bench_program "${1:-}"
windows_build=$(cd "${2:-$repo/build/windows}" && pwd)
size_mib=${3:-256}
runs=${4:-3}
real_home=$HOME  # the DLL cache of scripts/windows-openssl lives there; bench_setup moves HOME
[ -f "$windows_build/Korvane.exe" ] || { echo "window: $windows_build/Korvane.exe is missing" >&2; exit 1; }
dlls=$(HOME=$real_home "$repo/scripts/windows-openssl")

bench_setup www win pki
e2e_make_pki "$E2E_DIR/pki"
size=$((size_mib * 1048576))
head -c "$size" /dev/zero | tr '\0' 'k' >"$E2E_DIR/www/big.bin"
printf 'x' >"$E2E_DIR/www/tiny.bin"
start_nginx plain "$E2E_DIR/www" 'sendfile on; access_log off;'
http_port=$NGINX_PORT
start_nginx tls "$E2E_DIR/www" \
  "ssl_certificate $E2E_DIR/pki/good.pem; ssl_certificate_key $E2E_DIR/pki/good.key; access_log off;" ssl
https_port=$NGINX_PORT
printf '[TLS]\r\nCAFile=%s\r\n' "$E2E_DIR/pki/ca.pem" >"$E2E_DIR/tls.ini"

# The Windows programs: Korvane.exe with the OpenSSL DLLs beside it, and the two bench programs.
cxx=x86_64-w64-mingw32-g++-posix
cp "$windows_build/Korvane.exe" "$dlls/libcrypto-3-x64.dll" "$dlls/libssl-3-x64.dll" "$E2E_DIR/win/"
"$cxx" -O2 -static -o "$E2E_DIR/win/winsock_client.exe" "$repo/bench/winsock_client.cpp" -lws2_32
"$cxx" -O2 -static -mwindows -o "$E2E_DIR/win/empty_window.exe" "$repo/bench/empty_window.cpp"

# A display, then a Wine prefix of the run's own (a linked copy of the build's, its registry
# files copied) whose server stays up between the runs.
start_display
win_prefix=$(mktemp -d /tmp/korvane-bench-wine.XXXXXX)
rmdir "$win_prefix"
if [ -f "$repo/build/wineprefix/system.reg" ] && cp -al "$repo/build/wineprefix" "$win_prefix" 2>/dev/null; then
  for reg in system.reg user.reg userdef.reg; do
    [ -f "$repo/build/wineprefix/$reg" ] && cp --remove-destination "$repo/build/wineprefix/$reg" "$win_prefix/$reg"
  done
fi
export WINEPREFIX=$win_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prepare_wine
trap 'wineserver -k 2>/dev/null; rm -rf "$win_prefix"; stop_display; e2e_cleanup' EXIT
# The Windows programs run with the real home: Wine's font cache (fontconfig's) lives there, and
# without it every start looks through the fonts again, a second or more.
win_run() { HOME=$real_home wine "$@"; }  # (the measured runs set HOME the same way)
# The windows are not handed to a window manager. Before Wine's X11 driver takes a managed
# window off the screen it waits for the window manager to have put it on (the WM_STATE
# property). The virtual display has no window manager, so each close of a shown window
# waited up to 2 s, longer than a download, and Wine ended that wait sooner or later from run
# to run. Unmanaged windows are shown and closed by Wine alone: the empty window's as
# Korvane's.
win_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# Wine's own services start with the first program and stay with the server: started here,
# away from the measurements. Its desktop process (explorer.exe /desktop) ends a second after
# the last program that uses it and costs over a second to start again: a program that holds a
# hidden window keeps it up for the whole bench, so that no measured program pays its start
# (before, the empty window paid it after the console client's run, Korvane.exe mostly not).
win_run "$E2E_DIR/win/empty_window.exe" </dev/null >/dev/null 2>&1 || true
win_run "$E2E_DIR/win/empty_window.exe" hold </dev/null >/dev/null 2>&1 &
win_run "$E2E_DIR/win/empty_window.exe" </dev/null >/dev/null 2>&1 || true
zpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
printf '[TLS]\r\nCAFile=%s\r\n' "$(zpath "$E2E_DIR/pki/ca.pem")" >"$E2E_DIR/win.ini"
exe="$E2E_DIR/win/Korvane.exe"
ini="/i:$(zpath "$E2E_DIR/win.ini")"
http="http://127.0.0.1:$http_port/big.bin"
https="https://127.0.0.1:$https_port/big.bin"

# got NAME: the run of NAME left the whole file in out/.
got() {
  [ "$(stat -c %s "$E2E_DIR/out/big.bin" 2>/dev/null || echo 0)" -eq "$size" ] || echo "warning: $1 left no whole file" >&2
}
win=(env HOME="$real_home" wine)
cases=(linux-http linux-https windows-http windows-https winsock-client empty-window empty-console
  windows-1byte-http windows-1byte-https)
# run NAME: one run of the case; prints "NAME wall cpu peak_kib".
run() {
  case $1 in
    linux-http) runs=1 measure "$1" "$korvane" /g "/u:$http" ;;
    linux-https) runs=1 measure "$1" "$korvane" /g "/i:$E2E_DIR/tls.ini" "/u:$https" ;;
    windows-http) runs=1 measure "$1" "${win[@]}" "$exe" /g "$ini" "/u:$http" ;;
    windows-https) runs=1 measure "$1" "${win[@]}" "$exe" /g "$ini" "/u:$https" ;;
    winsock-client) runs=1 measure "$1" "${win[@]}" "$E2E_DIR/win/winsock_client.exe" 127.0.0.1 "$http_port" /big.bin big.bin ;;
    empty-window) runs=1 measure "$1" "${win[@]}" "$E2E_DIR/win/empty_window.exe" ;;
    empty-console) runs=1 measure "$1" "${win[@]}" "$E2E_DIR/win/winsock_client.exe" ;;
    windows-1byte-http) runs=1 measure "$1" "${win[@]}" "$exe" /g "$ini" "/u:http://127.0.0.1:$http_port/tiny.bin" ;;
    windows-1byte-https) runs=1 measure "$1" "${win[@]}" "$exe" /g "$ini" "/u:https://127.0.0.1:$https_port/tiny.bin" ;;
  esac
}
# The cases take turns, round after round: a machine that is slower for a while costs every
# case alike. Each case is shown with its best round and its median round; the ratios are given
# from both (the median is the one a single slow or fast round does not move).
declare -A best walls
for _ in $(seq 1 "$runs"); do
  for name in "${cases[@]}"; do
    r=$(run "$name")
    case $name in linux-* | windows-http | windows-https | winsock-client) got "$name" ;; esac
    read -r _ w _ _ <<<"$r"
    walls[$name]+=" $w"
    if [ -z "${best[$name]:-}" ] || (( $(echo "$w < ${best[$name]%% *}" | bc) )); then best[$name]="${r#* }"; fi
  done
done
# median NAME: the middle round's wall time of the case (the lower middle of an even count).
median() {
  local sorted
  sorted=$(tr ' ' '\n' <<<"${walls[$1]}" | sed '/^$/d' | sort -n)
  sed -n "$(( ($(wc -l <<<"$sorted") + 1) / 2 ))p" <<<"$sorted"
}

echo "one file of $size_mib MiB from nginx on loopback ($runs rounds; wall and cpu in seconds)"
printf '%-20s %8s %8s %10s %9s\n' case best_s cpu_s peak_kib median_s
declare -A wall mid
for name in "${cases[@]}"; do
  read -r w c m <<<"${best[$name]}"
  wall[$name]=$w
  mid[$name]=$(median "$name")
  printf '%-20s %8s %8s %10s %9s\n' "$name" "$w" "$c" "$m" "${mid[$name]}"
done
for kind in best median; do
  [ "$kind" = best ] && declare -n t=wall || declare -n t=mid
  minus() { echo "scale=3; $1 - ${t[$2]}" | bc; }
  for scheme in http https; do
    net=$(minus "${t[windows-$scheme]}" empty-window)
    own=$(minus "${t[windows-$scheme]}" "windows-1byte-$scheme")
    echo "$kind: windows/linux $scheme: $(ratio "$net" "${t[linux-$scheme]}") (windows $net s: less the empty window's" \
      "start and close); $(ratio "$own" "${t[linux-$scheme]}") less Korvane.exe's own run for one byte ($own s)"
  done
  net=$(minus "${t[winsock-client]}" empty-console)
  echo "$kind: winsock-client/linux http: $(ratio "$net" "${t[linux-http]}") (client $net s: less an empty console" \
    "program's start and end)"
  unset -n t
done
echo "(empty-window: a program that shows one empty window, started and closed by Wine; empty-console:" \
  "the client without arguments; windows-1byte-*: Korvane.exe /g fetching one byte)"
