# https end to end with the Windows program under Wine: nginx with TLS on 127.0.0.1 with
# certificates of a test authority made here, the OpenSSL DLLs beside the program, tinyproxy
# for CONNECT, and a Wine prefix of the test's own (its ROOT store gets the test authority;
# no other store is touched).
# Usage: bash tests/e2e/windows_tls.sh PROGRAM [DLL_FOLDER]
#   PROGRAM: the Windows program, run as "PROGRAM /g ..." (build/windows/Korvane.exe, or the
#            test driver build/windows/tests/korvane_drive.exe); DLL_FOLDER: where
#            libcrypto-3-x64.dll and libssl-3-x64.dll are (default: $KORVANE_OPENSSL_DLLS, the
#            program's folder, else scripts/windows-openssl).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
source "$repo/scripts/wine_gui.sh"
program=$(cd "$(dirname "${1:?usage: windows_tls.sh PROGRAM [DLL_FOLDER]}")" && pwd)/$(basename "$1")
dlls=${2:-${KORVANE_OPENSSL_DLLS:-}}
if [ -z "$dlls" ] && [ -f "$(dirname "$program")/libssl-3-x64.dll" ]; then dlls=$(dirname "$program"); fi
[ -n "$dlls" ] || dlls=$("$repo/scripts/windows-openssl") || exit 1
root_store_add="$repo/build/windows/tests/root_store_add.exe"
[ -f "$root_store_add" ] || root_store_add="$(dirname "$program")/root_store_add.exe"
e2e_setup
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A window program needs a display: a virtual one when none is set. It comes before the
# prefix, as Wine's desktop process, started with the prefix, keeps the display it found.
window_program=0
[ "$(basename "$program")" != korvane_drive.exe ] && window_program=1
[ "$window_program" -eq 1 ] && start_display

test_wine_prefix

# The program with the DLLs beside it, and alone (no TLS library anywhere it looks).
bin="$E2E_DIR/bin" nolib="$E2E_DIR/nolib"
mkdir -p "$bin" "$nolib" "$E2E_DIR/dl" "$E2E_DIR/www/slow"
prog=$(basename "$program")
cp "$program" "$bin/" && cp "$program" "$nolib/"
cp "$dlls/libcrypto-3-x64.dll" "$dlls/libssl-3-x64.dll" "$bin/"

win() { local p=$1; p=${p//\//\\}; printf 'Z:%s' "$p"; }  # Wine's Z: drive is the root

pki="$E2E_DIR/pki"
e2e_make_pki "$pki"
# The authority in folders with Japanese names: a PEM file, and a folder of hashed names.
cas="$pki/認証局"
mkdir -p "$cas/ハッシュ"
cp "$pki/ca.pem" "$cas/証明書.pem"
cp "$pki/ca.pem" "$cas/ハッシュ/$(openssl x509 -hash -noout -in "$pki/ca.pem").0"
check "test certificates made" test -s "$pki/good.pem" -a -s "$pki/other.pem" -a -s "$pki/self.pem"

head -c 3000000 /dev/urandom >"$E2E_DIR/www/file.bin"
mkdir -p "$E2E_DIR/www/k"
for i in 1 2; do head -c 16384 /dev/urandom >"$E2E_DIR/www/k/$i.bin"; done
head -c 4000000 /dev/urandom >"$E2E_DIR/www/slow/big.bin"
touch -d '2024-03-04 05:06:07 UTC' "$E2E_DIR/www/file.bin"
www="$E2E_DIR/www"

tls_directives() { echo "ssl_certificate $pki/$1.pem; ssl_certificate_key $pki/$1.key; $2"; }
start_nginx good "$www" "$(tls_directives good 'location /slow/ { limit_rate 400k; }')" ssl || exit 1
good_port=$NGINX_PORT good_log=$NGINX_LOG
start_nginx other "$www" "$(tls_directives other '')" ssl || exit 1
other_port=$NGINX_PORT
start_nginx self "$www" "$(tls_directives self '')" ssl || exit 1
self_port=$NGINX_PORT
start_nginx noka "$www" "$(tls_directives good 'keepalive_timeout 0;')" ssl || exit 1
noka_port=$NGINX_PORT noka_log=$NGINX_LOG
start_tinyproxy main "$good_port" || exit 1

# Settings files in the program's code page (932), the authority named in Wine's Z:\ form.
ini() {  # ini NAME KEY=VALUE...: writes $E2E_DIR/NAME.ini
  local name=$1; shift
  { printf '[TLS]\r\n'; printf '%s\r\n' "$@"; } | iconv -f UTF-8 -t CP932 >"$E2E_DIR/$name.ini"
}
ini cafile "CAFile=$(win "$cas/証明書.pem")"
ini capath "CAPath=$(win "$cas/ハッシュ")"
ini none

# run FOLDER LOG OPTIONS...: the program from FOLDER, unattended, in the download folder.
run() {
  local folder=$1 log=$2; shift 2
  (cd "$E2E_DIR/dl" && wine "$folder/$prog" /g "/log:$(win "$E2E_DIR/$log.log")" "$@" \
    </dev/null >>"$E2E_DIR/out.log" 2>&1)
}
url="https://127.0.0.1:$good_port/file.bin"

# Without any TLS library https ends 11.
run "$nolib" nolib "/i:$(win "$E2E_DIR/cafile.ini")" "/u:$url"
rc=$?
check "windows: no TLS library ends 11" test "$rc" -eq 11
check "windows: no TLS library logs it" grep -q "SSL context for https could not make !" "$E2E_DIR/nolib.log"

# The authority from CAFile (a Japanese folder name): byte for byte, dated like the server's
# file, exit 2.
run "$bin" direct "/i:$(win "$E2E_DIR/cafile.ini")" "/u:$url"
rc=$?
check "windows: https with CAFile ends 2 (Done)" test "$rc" -eq 2
check "windows: https download is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "windows: https download carries the server's date" \
  test "$(stat -c %Y "$E2E_DIR/dl/file.bin" 2>/dev/null)" = "$(stat -c %Y "$www/file.bin")"
check "windows: https log names the handshake with host and port" \
  grep -q "BIO_do_connect 127.0.0.1:$good_port" "$E2E_DIR/direct.log"
rm -f "$E2E_DIR/dl/file.bin"

# The host name is checked and sent as the server name: localhost is in the certificate too.
run "$bin" localhost "/i:$(win "$E2E_DIR/cafile.ini")" "/u:https://localhost:$good_port/file.bin"
rc=$?
check "windows: https to localhost ends 2 (Done)" test "$rc" -eq 2
check "windows: https to localhost is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
rm -f "$E2E_DIR/dl/file.bin"

# The authority from CAPath (a folder of hashed names, Japanese folder names).
run "$bin" capath "/i:$(win "$E2E_DIR/capath.ini")" "/u:$url"
rc=$?
check "windows: https with CAPath ends 2 (Done)" test "$rc" -eq 2
check "windows: https with CAPath is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
rm -f "$E2E_DIR/dl/file.bin"

# Not trusted yet: the root store of the prefix lacks the authority.
run "$bin" untrusted "/i:$(win "$E2E_DIR/none.ini")" "/u:$url"
rc=$?
check "windows: https without the authority ends 11" test "$rc" -eq 11
check "windows: https without the authority logs the verification" \
  grep -q "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/untrusted.log"

# The authority in the prefix's ROOT store: trusted without any setting.
openssl x509 -in "$pki/ca.pem" -outform DER -out "$pki/ca.der"
wine "$root_store_add" "$(win "$pki/ca.der")" >>"$E2E_DIR/out.log" 2>&1
check "windows: the authority went into the prefix's ROOT store" test $? -eq 0
run "$bin" rootstore "/i:$(win "$E2E_DIR/none.ini")" "/u:$url"
rc=$?
check "windows: https with the authority in the ROOT store ends 2 (Done)" test "$rc" -eq 2
check "windows: https with the ROOT store is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
rm -f "$E2E_DIR/dl/file.bin"

# A resume over https: stopped half-way, then continued with 206. The window program is stopped
# by its Stop button's command (posted by the window tests' helper) and, as a stopped window
# stays open, closed once the run has ended (closing is refused while it runs); the driver
# is stopped by Ctrl+C.
gui_helper="$repo/build/windows/tests/gui_helper.exe"
[ -f "$gui_helper" ] || gui_helper="$(dirname "$program")/tests/gui_helper.exe"
(cd "$E2E_DIR/dl" && exec wine "$bin/$prog" /g "/i:$(win "$E2E_DIR/cafile.ini")" \
  "/u:https://127.0.0.1:$good_port/slow/big.bin" </dev/null >"$E2E_DIR/slow.out" 2>&1) &
pid=$!
wait_for_data "$E2E_DIR/dl/big.bin.Get" 1000000 30
if [ "$window_program" -eq 1 ]; then
  wine "$gui_helper" command "Korvane - " 2 >>"$E2E_DIR/out.log" 2>&1
  check "windows: the Stop command reached the window" test $? -eq 0
  for i in $(seq 1 60); do
    kill -0 "$pid" 2>/dev/null || break
    wine "$gui_helper" close "Korvane - " >>"$E2E_DIR/out.log" 2>&1
    sleep 0.5
  done
else
  kill -INT "$pid"
fi
wait "$pid"
rc=$?
check "windows: stopped https download ends 1 (Suspended)" test "$rc" -eq 1
check "windows: stopped https download keeps big.bin.Get" test -s "$E2E_DIR/dl/big.bin.Get"
partial=$(stat -c %s "$E2E_DIR/dl/big.bin.Get" 2>/dev/null || echo 0)
run "$bin" resume "/i:$(win "$E2E_DIR/cafile.ini")" "/u:https://127.0.0.1:$good_port/slow/big.bin"
rc=$?
check "windows: resumed https download ends 2 (Done)" test "$rc" -eq 2
check "windows: resumed https download is byte-exact" cmp -s "$www/slow/big.bin" "$E2E_DIR/dl/big.bin"
check "windows: https resume got 206 from the partial size" \
  bash -c "tail -n 1 '$good_log' | grep -q '|206|range=bytes=$partial-'"

# A certificate for another name (though its authority is trusted) and a self-signed one.
for case in other:$other_port self:$self_port; do
  name=${case%%:*} port=${case#*:}
  run "$bin" "$name" "/i:$(win "$E2E_DIR/cafile.ini")" "/u:https://127.0.0.1:$port/file.bin"
  rc=$?
  check "windows: $name certificate ends 11" test "$rc" -eq 11
  check "windows: $name certificate logs the verification line" \
    grep -q "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/$name.log"
  check "windows: $name certificate leaves no file" test ! -e "$E2E_DIR/dl/file.bin"
done
check "windows: a name mismatch is named as such" grep -q "not verified: .*mismatch" "$E2E_DIR/other.log"

# Through tinyproxy's CONNECT.
run "$bin" tunnel "/x:http://127.0.0.1:$TINYPROXY_PORT" "/i:$(win "$E2E_DIR/cafile.ini")" "/u:$url"
rc=$?
check "windows: https through the proxy ends 2 (Done)" test "$rc" -eq 2
check "windows: https through the proxy is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "windows: https through the proxy asks with CONNECT" \
  grep -q "Request (file descriptor [0-9]*): CONNECT 127.0.0.1:$good_port HTTP/1.0" "$TINYPROXY_LOG"
check "windows: https through the proxy shakes hands over the tunnel" \
  grep -q "SSL_connect() successed" "$E2E_DIR/tunnel.log"

# A list: two entries on one host share a TLS connection; on a server that closes after
# every response the second connection resumes the first one's session.
mkdir -p "$E2E_DIR/klist"
printf '%s\r\n' "https://127.0.0.1:$good_port/k/1.bin" "https://127.0.0.1:$good_port/k/2.bin" \
  "https://127.0.0.1:$noka_port/k/1.bin<n1.bin>" "https://127.0.0.1:$noka_port/k/2.bin<n2.bin>" \
  >"$E2E_DIR/klist/list.lst"
good_before=$(wc -l <"$good_log")
noka_before=$(wc -l <"$noka_log")
(cd "$E2E_DIR/klist" && wine "$bin/$prog" /g "/log:$(win "$E2E_DIR/klist.log")" "/i:$(win "$E2E_DIR/cafile.ini")" \
  "/f:$(win "$E2E_DIR/klist/list.lst")" </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "windows: an https list ends 2 (Done)" test "$rc" -eq 2
check "windows: an https list is byte-exact" \
  bash -c "cmp -s '$www/k/1.bin' '$E2E_DIR/klist/1.bin' && cmp -s '$www/k/2.bin' '$E2E_DIR/klist/n2.bin'"
check "windows: two https entries on one host share a connection" \
  test "$(tail -n +$((good_before + 1)) "$good_log" | grep ' /k/' | sed 's/.*|conn=\([0-9]*\)|.*/\1/' | sort -u | wc -l)" -eq 1
check "windows: a forced reconnect resumes the session" \
  bash -c "tail -n +$((noka_before + 1)) '$noka_log' | grep 'GET /k/2.bin' | grep -q 'reused=r\$'"
check "windows: the resumed handshake is logged" grep -q "Resume SSL session with 127.0.0.1:$noka_port." "$E2E_DIR/klist.log"

e2e_summary
