# https end to end: the built korvane against nginx with TLS on 127.0.0.1 (certificates of
# a test authority made here with the openssl command), tinyproxy as the http proxy, and
# the scripted test server as a proxy that refuses.
# Usage: bash tests/e2e/tls.sh BUILD_FOLDER
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "$1" && pwd)
korvane="$build/korvane"
e2e_setup

pki="$E2E_DIR/pki"
www="$E2E_DIR/www"
mkdir -p "$pki" "$www/slow" "$E2E_DIR/dl" "$E2E_DIR/cfg"
export HOME="$E2E_DIR/home"   # settings and default list stay inside the test folder
mkdir -p "$HOME"

# The authority, a server certificate for 127.0.0.1 and localhost, one for another name,
# and a self-signed one for 127.0.0.1.
ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
ec_key "$pki/ca.key"
openssl req -x509 -new -key "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj "/CN=Korvane Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {  # issue NAME SUBJECT_ALT_NAMES
  ec_key "$pki/$1.key"
  openssl req -new -key "$pki/$1.key" -out "$pki/$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
    "$2" >"$pki/$1.ext"
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/$1.ext" -out "$pki/$1.pem" 2>/dev/null
}
issue good "IP:127.0.0.1,DNS:localhost"
issue other "DNS:other.example"
ec_key "$pki/self.key"
openssl req -x509 -new -key "$pki/self.key" -out "$pki/self.pem" -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
check "test certificates made" test -s "$pki/good.pem" -a -s "$pki/other.pem" -a -s "$pki/self.pem"

head -c 3000000 /dev/urandom >"$www/file.bin"
head -c 4000000 /dev/urandom >"$www/slow/big.bin"
touch -d '2024-03-04 05:06:07 UTC' "$www/file.bin"

tls_directives() { echo "ssl_certificate $pki/$1.pem; ssl_certificate_key $pki/$1.key; $2"; }
start_nginx good "$www" "$(tls_directives good 'location /slow/ { limit_rate 400k; }')" ssl || exit 1
good_port=$NGINX_PORT good_log=$NGINX_LOG
start_nginx other "$www" "$(tls_directives other '')" ssl || exit 1
other_port=$NGINX_PORT
start_nginx self "$www" "$(tls_directives self '')" ssl || exit 1
self_port=$NGINX_PORT
start_nginx plain "$www" || exit 1
plain_port=$NGINX_PORT plain_log=$NGINX_LOG
start_tinyproxy main "$good_port" || exit 1

# The authority reaches the program only through the settings file named by /i:.
ini="$E2E_DIR/cfg/tls.ini"
printf '[TLS]\r\nCAFile=%s\r\n' "$pki/ca.pem" >"$ini"

run() { (cd "$E2E_DIR/dl" && "$korvane" "$@" </dev/null >>"$E2E_DIR/out.log" 2>&1); }

# https directly: byte for byte, dated like the server's file, exit 2 (Done).
run /g "/i:$ini" "/log:$E2E_DIR/direct.log" "/u:https://127.0.0.1:$good_port/file.bin"
rc=$?
check "https download ends 2 (Done)" test "$rc" -eq 2
check "https download is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "https download carries the server's date" \
  test "$(stat -c %Y "$E2E_DIR/dl/file.bin" 2>/dev/null)" = "$(stat -c %Y "$www/file.bin")"
check "https log names the handshake with host and port" \
  grep -q "BIO_do_connect 127.0.0.1:$good_port" "$E2E_DIR/direct.log"
rm -f "$E2E_DIR/dl/file.bin"

# The host name is checked and sent as the server name: localhost is in the certificate too.
run /g "/i:$ini" "/u:https://localhost:$good_port/file.bin"
rc=$?
check "https to localhost ends 2 (Done)" test "$rc" -eq 2
check "https to localhost is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
rm -f "$E2E_DIR/dl/file.bin"

# The authority in a folder of hashed certificates ("TLS" / "CAPath") serves as well.
mkdir -p "$pki/hashed"
cp "$pki/ca.pem" "$pki/hashed/$(openssl x509 -hash -noout -in "$pki/ca.pem").0"
printf '[TLS]\r\nCAPath=%s\r\n' "$pki/hashed" >"$E2E_DIR/cfg/path.ini"
run /g "/i:$E2E_DIR/cfg/path.ini" "/u:https://127.0.0.1:$good_port/file.bin"
rc=$?
check "https with the authority from CAPath ends 2 (Done)" test "$rc" -eq 2
rm -f "$E2E_DIR/dl/file.bin"

# Without the authority the same server is not trusted.
run /g "/log:$E2E_DIR/untrusted.log" "/u:https://127.0.0.1:$good_port/file.bin"
rc=$?
check "https without the authority ends 11" test "$rc" -eq 11
check "https without the authority logs the verification" \
  grep -q "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/untrusted.log"

# A resume over https: stopped half-way (SIGINT), the next run continues with 206.
(cd "$E2E_DIR/dl" && exec "$korvane" /g "/i:$ini" "/u:https://127.0.0.1:$good_port/slow/big.bin" \
  </dev/null >"$E2E_DIR/slow.log" 2>&1) &
pid=$!
for i in $(seq 1 200); do
  size=$(stat -c %s "$E2E_DIR/dl/big.bin.Get" 2>/dev/null || stat -c %s "$E2E_DIR/dl/big.bin" 2>/dev/null || echo 0)
  [ "$size" -gt 1000000 ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
rc=$?
check "stopped https download ends 1 (Suspended)" test "$rc" -eq 1
check "stopped https download keeps big.bin.Get" test -s "$E2E_DIR/dl/big.bin.Get"
partial=$(stat -c %s "$E2E_DIR/dl/big.bin.Get" 2>/dev/null || echo 0)
run /g "/i:$ini" "/u:https://127.0.0.1:$good_port/slow/big.bin"
rc=$?
check "resumed https download ends 2 (Done)" test "$rc" -eq 2
check "resumed https download is byte-exact" cmp -s "$www/slow/big.bin" "$E2E_DIR/dl/big.bin"
check "https resume got 206 from the partial size" \
  bash -c "tail -n 1 '$good_log' | grep -q '|206|range=bytes=$partial-'"

# A certificate for another host name, and a self-signed one: exit 11 and the verification
# line; no file is left, and an earlier partial file keeps every byte.
mkdir -p "$E2E_DIR/bad"
head -c 1234 "$www/file.bin" >"$E2E_DIR/bad/file.bin.Get"
cp "$E2E_DIR/bad/file.bin.Get" "$E2E_DIR/partial.copy"
for case in other:$other_port self:$self_port; do
  name=${case%%:*} port=${case#*:}
  (cd "$E2E_DIR/bad" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/$name.log" "/u:https://127.0.0.1:$port/file.bin" \
    </dev/null >>"$E2E_DIR/out.log" 2>&1)
  rc=$?
  check "$name certificate ends 11" test "$rc" -eq 11
  check "$name certificate logs the verification line" \
    grep -q "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/$name.log"
  check "$name certificate leaves no file" test ! -e "$E2E_DIR/bad/file.bin"
  check "$name certificate keeps the earlier partial file" cmp -s "$E2E_DIR/partial.copy" "$E2E_DIR/bad/file.bin.Get"
done
check "a name mismatch is named as such" grep -q "not verified: .*mismatch" "$E2E_DIR/other.log"

# Through tinyproxy: http in absolute form, https through CONNECT.
proxy="/x:http://127.0.0.1:$TINYPROXY_PORT"
run /g "$proxy" "/u:http://127.0.0.1:$plain_port/file.bin"
rc=$?
check "http through the proxy ends 2 (Done)" test "$rc" -eq 2
check "http through the proxy is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "http through the proxy goes in absolute form" \
  grep -q "Request (file descriptor [0-9]*): GET http://127.0.0.1:$plain_port/file.bin HTTP/1.1" "$TINYPROXY_LOG"
rm -f "$E2E_DIR/dl/file.bin"
run /g "$proxy" "/i:$ini" "/log:$E2E_DIR/tunnel.log" "/u:https://127.0.0.1:$good_port/file.bin"
rc=$?
check "https through the proxy ends 2 (Done)" test "$rc" -eq 2
check "https through the proxy is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "https through the proxy asks with CONNECT" \
  grep -q "Request (file descriptor [0-9]*): CONNECT 127.0.0.1:$good_port HTTP/1.0" "$TINYPROXY_LOG"
check "https through the proxy shakes hands over the tunnel" grep -q "SSL_connect() successed" "$E2E_DIR/tunnel.log"
rm -f "$E2E_DIR/dl/file.bin"

# A proxy that refuses with 407.
cat >"$E2E_DIR/refusing.script" <<'SCRIPT'
expect-request
send HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n
close
repeat
SCRIPT
"$build/tests/support/http_test_server" --host 127.0.0.1 "$E2E_DIR/refusing.script" >"$E2E_DIR/refusing.port" 2>&1 &
e2e_pids+=($!)
for i in $(seq 1 100); do
  refusing_port=$(head -n 1 "$E2E_DIR/refusing.port" 2>/dev/null | tr -dc 0-9)
  [ -n "$refusing_port" ] && break
  sleep 0.05
done
run /g "/x:http://127.0.0.1:${refusing_port:-1}" "/i:$ini" "/log:$E2E_DIR/refused.log" \
  "/u:https://127.0.0.1:$good_port/file.bin"
rc=$?
check "a proxy refusing with 407 ends 11" test "$rc" -eq 11
check "a proxy refusing with 407 logs it" grep -q "Proxy response not 200 !" "$E2E_DIR/refused.log"
check "a proxy refusing with 407 leaves no file" test ! -e "$E2E_DIR/dl/file.bin"

e2e_summary
