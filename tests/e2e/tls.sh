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
e2e_make_pki "$pki"
check "test certificates made" test -s "$pki/good.pem" -a -s "$pki/other.pem" -a -s "$pki/self.pem"

head -c 3000000 /dev/urandom >"$www/file.bin"
mkdir -p "$www/k"
for i in 1 2 3; do head -c 16384 /dev/urandom >"$www/k/$i.bin"; done
head -c 1200000 /dev/urandom >"$www/slow/mid.bin"
head -c 4000000 /dev/urandom >"$www/slow/big.bin"
touch -d '2024-03-04 05:06:07 UTC' "$www/file.bin"

tls_directives() { echo "ssl_certificate $pki/$1.pem; ssl_certificate_key $pki/$1.key; $2"; }
start_nginx good "$www" "$(tls_directives good 'location /slow/ { limit_rate 400k; } location = /k/moved { return 301 /k/1.bin; }')" ssl || exit 1
good_port=$NGINX_PORT good_log=$NGINX_LOG
start_nginx other "$www" "$(tls_directives other '')" ssl || exit 1
other_port=$NGINX_PORT
start_nginx self "$www" "$(tls_directives self '')" ssl || exit 1
self_port=$NGINX_PORT
start_nginx plain "$www" || exit 1
plain_port=$NGINX_PORT plain_log=$NGINX_LOG
# The same certificate on a server that closes every connection after its response.
start_nginx noka "$www" "$(tls_directives good 'keepalive_timeout 0;')" ssl || exit 1
noka_port=$NGINX_PORT noka_log=$NGINX_LOG
start_nginx tls12 "$www" "$(tls_directives good 'keepalive_timeout 0; ssl_protocols TLSv1.2;')" ssl || exit 1
tls12_port=$NGINX_PORT tls12_log=$NGINX_LOG
start_tinyproxy main "$good_port" || exit 1

# The authority reaches the program only through the settings file named by /i:.
ini="$E2E_DIR/cfg/tls.ini"
printf '[TLS]\r\nCAFile=%s\r\n' "$pki/ca.pem" >"$ini"

run() { (cd "$E2E_DIR/dl" && "$korvane" "$@" </dev/null >>"$E2E_DIR/out.log" 2>&1); }

# Kept TLS connections and resumed sessions. Every list runs in a fresh folder; lines_of
# LOG FROM_LINE PATTERN gives the access-log lines written since FROM_LINE that match.
lines_of() { tail -n +"$(($2 + 1))" "$1" | grep -- "$3"; }
conns_of() { sed 's/.*|conn=\([0-9]*\)|.*/\1/' | sort -u | wc -l; }
list_run() {  # list_run NAME URI... : the URIs as a list, fetched with the log NAME.log
  local name=$1; shift
  mkdir -p "$E2E_DIR/$name"
  printf '%s\r\n' "$@" >"$E2E_DIR/$name/list.lst"
  (cd "$E2E_DIR/$name" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/$name.log" /f:list.lst </dev/null \
    >>"$E2E_DIR/out.log" 2>&1)
}
same_files() { local f; for f in 1 2 3; do cmp -s "$www/k/$f.bin" "$E2E_DIR/$1/$f.bin" || return 1; done; }

g="https://127.0.0.1:$good_port/k"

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

# One large file over four TLS connections (/conn:4): each its own session, the run's context
# shared; byte for byte.
head -c 5000000 /dev/urandom >"$www/big5.bin"
run /g /conn:4 "/i:$ini" "/log:$E2E_DIR/ranges.log" "/u:https://127.0.0.1:$good_port/big5.bin"
rc=$?
check "https in four ranges ends 2 (Done)" test "$rc" -eq 2
check "https in four ranges is byte-exact" cmp -s "$www/big5.bin" "$E2E_DIR/dl/big5.bin"
check "https in four ranges went over four connections" grep -q "in 4 ranges over 4 connections" "$E2E_DIR/ranges.log"
rm -f "$E2E_DIR/dl/big5.bin"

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
wait_for_data "$E2E_DIR/dl/big.bin.Get" 300000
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

# A body without length over TLS is whole only when the server ends the session with
# close_notify; a bare close of the connection leaves it cut short (1, Suspended, ".Get").
cat >"$E2E_DIR/notify_server.py" <<'PY'
import socket, ssl, sys
cert, key, port_file = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
while True:
    raw, _ = listener.accept()
    raw.settimeout(10)
    try:
        tls = context.wrap_socket(raw, server_side=True)
        request = b""
        while b"\r\n\r\n" not in request:
            piece = tls.recv(4096)
            if not piece:
                break
            request += piece
        tls.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"x" * 5000)
        if b" /notify" in request.split(b"\r\n")[0]:
            tls.unwrap()
        tls.close()
    except (OSError, ssl.SSLError):
        raw.close()
PY
python3 "$E2E_DIR/notify_server.py" "$pki/good.pem" "$pki/good.key" "$E2E_DIR/notify.port" >"$E2E_DIR/notify.log" 2>&1 &
e2e_pids+=($!)
for i in $(seq 1 100); do [ -s "$E2E_DIR/notify.port" ] && break; sleep 0.05; done
notify_port=$(cat "$E2E_DIR/notify.port" 2>/dev/null)
check "the TLS server of the close_notify checks started" test -n "$notify_port"
mkdir -p "$E2E_DIR/notify"
(cd "$E2E_DIR/notify" && "$korvane" /g "/i:$ini" "/u:https://127.0.0.1:${notify_port:-1}/notify" </dev/null >/dev/null 2>&1)
rc=$?
check "a length-less https body ended with close_notify ends 2 (Done)" test "$rc" -eq 2
check "a length-less https body ended with close_notify is whole" test "$(stat -c %s "$E2E_DIR/notify/notify" 2>/dev/null)" = 5000
(cd "$E2E_DIR/notify" && "$korvane" /g "/i:$ini" /retry:1 "/log:$E2E_DIR/cut.log" \
  "/u:https://127.0.0.1:${notify_port:-1}/cut" </dev/null >/dev/null 2>&1)
rc=$?
check "a length-less https body cut without close_notify ends 1 (Suspended)" test "$rc" -eq 1
check "a length-less https body cut without close_notify stays cut.Get" \
  test -s "$E2E_DIR/notify/cut.Get" -a ! -e "$E2E_DIR/notify/cut"
check "the cut is logged" grep -q "TLS session from 127.0.0.1 ended without close_notify !" "$E2E_DIR/cut.log"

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
  check "$name certificate is not tried again" \
    test "$(grep -c "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/$name.log")" -eq 1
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

# Three https entries through the proxy ride on one tunnel.
tunnels=$(grep -c "CONNECT 127.0.0.1:$good_port " "$TINYPROXY_LOG")
mkdir -p "$E2E_DIR/tunnelkept"
printf '%s\r\n' "$g/1.bin" "$g/2.bin" "$g/3.bin" >"$E2E_DIR/tunnelkept/list.lst"
(cd "$E2E_DIR/tunnelkept" && "$korvane" /g "$proxy" "/i:$ini" /f:list.lst </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "three https entries through the proxy end 2 (Done)" test "$rc" -eq 2
check "three https entries through the proxy are byte-exact" same_files tunnelkept
check "three https entries through the proxy use one tunnel" \
  test "$(($(grep -c "CONNECT 127.0.0.1:$good_port " "$TINYPROXY_LOG") - tunnels))" -eq 1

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
check "a proxy refusing with 407 is not asked again" test "$(grep -c "Proxy response not 200 !" "$E2E_DIR/refused.log")" -eq 1
check "a proxy refusing with 407 leaves no file" test ! -e "$E2E_DIR/dl/file.bin"

# Three https entries on one host: one connection, one handshake.
before=$(wc -l <"$good_log")
list_run kept "$g/1.bin" "$g/2.bin" "$g/3.bin"
rc=$?
check "three https entries on one host end 2 (Done)" test "$rc" -eq 2
check "three https entries on one host are byte-exact" same_files kept
check "three https entries on one host use one connection" \
  test "$(lines_of "$good_log" "$before" ' /k/' | conns_of)" -eq 1
check "three https entries on one host shake hands once" test "$(grep -c 'New SSL session with' "$E2E_DIR/kept.log")" -eq 1

# A redirect closes the connection, as for plain ones, and the entry that followed it keeps
# no connection either; the entries after it share one again.
before=$(wc -l <"$good_log")
list_run redirect "$g/moved<1.bin>" "$g/2.bin" "$g/3.bin"
rc=$?
check "https entries after a redirect end 2 (Done)" test "$rc" -eq 2
check "https entries after a redirect are byte-exact" same_files redirect
check "a redirect closes the https connection" \
  test "$(lines_of "$good_log" "$before" 'GET /k/' | conns_of)" -eq 3
check "the entries after the redirected one share a connection" \
  test "$(lines_of "$good_log" "$before" 'GET /k/[23]' | conns_of)" -eq 1

# An entry on another host name in between closes the connection. The name localhost is on
# the same address and in the same certificate, yet gets no session of 127.0.0.1; the
# third entry's new connection to 127.0.0.1 resumes the first one's session.
before=$(wc -l <"$good_log")
list_run between "$g/1.bin" "https://localhost:$good_port/k/2.bin" "$g/3.bin"
rc=$?
check "https entries with another host between end 2 (Done)" test "$rc" -eq 2
check "https entries with another host between are byte-exact" same_files between
check "another host between makes three connections" \
  test "$(lines_of "$good_log" "$before" ' /k/' | conns_of)" -eq 3
check "the first https connection is closed before the other host" \
  grep -q "Close local socket to 127.0.0.1." "$E2E_DIR/between.log"
check "no session of 127.0.0.1 is offered to localhost" \
  bash -c "lines_of() { tail -n +\$((\$2 + 1)) \"\$1\" | grep -- \"\$3\"; }; lines_of '$good_log' $before 'GET /k/2.bin' | grep -q 'reused=\.\$'"
check "the later connection to 127.0.0.1 resumes its session" \
  bash -c "tail -n +$((before + 1)) '$good_log' | grep 'GET /k/3.bin' | grep -q 'reused=r\$'"
check "the resumed handshake is logged as such" \
  grep -q "Resume SSL session with 127.0.0.1:$good_port." "$E2E_DIR/between.log"
check "localhost gets a full handshake" grep -q "New SSL session with localhost:$good_port." "$E2E_DIR/between.log"

# A server that closes after every response: each entry needs a new connection, and every
# one after the first resumes the session.
n="https://127.0.0.1:$noka_port/k"
before=$(wc -l <"$noka_log")
list_run noka "$n/1.bin" "$n/2.bin" "$n/3.bin"
rc=$?
check "a server closing after each response still ends 2 (Done)" test "$rc" -eq 2
check "a server closing after each response gets byte-exact files" same_files noka
check "a forced reconnect resumes the session" \
  test "$(lines_of "$noka_log" "$before" ' /k/' | grep -c 'reused=r$')" -eq 2
check "a forced reconnect costs no attempt and logs no error" \
  bash -c "! grep -q -e 'failed' -e ' !' '$E2E_DIR/noka.log'"

# Four entries at once over the same server: the sessions kept for resumption are shared, so
# every entry after the first four resumes one that another entry's connection saved.
mkdir -p "$www/p"
for i in $(seq 1 12); do head -c $((20000 + i * 1000)) /dev/urandom >"$www/p/$i.bin"; done
before=$(wc -l <"$noka_log")
mkdir -p "$E2E_DIR/par"
for i in $(seq 1 12); do printf 'https://127.0.0.1:%s/p/%d.bin\r\n' "$noka_port" "$i"; done >"$E2E_DIR/par/list.lst"
# A settings file of its own: /parallel: is kept in the one given, and the runs below fetch one at a time.
cp "$ini" "$E2E_DIR/cfg/par.ini"
(cd "$E2E_DIR/par" && "$korvane" /g "/i:$E2E_DIR/cfg/par.ini" "/log:$E2E_DIR/par.log" /parallel:4 /f:list.lst </dev/null \
  >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "https with /parallel:4 ends 2 (Done)" test "$rc" -eq 2
check "https with /parallel:4 gets byte-exact files" \
  bash -c "for i in \$(seq 1 12); do cmp -s '$www/p/'\$i.bin '$E2E_DIR/par/'\$i.bin || exit 1; done"
check "https with /parallel:4 resumes the sessions the other entries saved" \
  test "$(lines_of "$noka_log" "$before" ' /p/' | grep -c 'reused=r$')" -ge 8
check "https with /parallel:4 numbers every line of an entry" \
  bash -c "! grep -v '^\[[^]]*\] \[[0-9]*\] ' '$E2E_DIR/par.log' | grep -q '/p/'"

# The same with TLS 1.2, where the session is resumed by its id or ticket.
t="https://127.0.0.1:$tls12_port/k"
before=$(wc -l <"$tls12_log")
list_run tls12 "$t/1.bin" "$t/2.bin" "$t/3.bin"
rc=$?
check "TLS 1.2 with a new connection per entry ends 2 (Done)" test "$rc" -eq 2
check "TLS 1.2 sessions are resumed too" test "$(lines_of "$tls12_log" "$before" ' /k/' | grep -c 'reused=r$')" -eq 2

# The server closes the kept connection while it is idle: nginx told to reload finishes the
# transfer under way and then closes that connection instead of keeping it. With one attempt
# per entry the next entry must still be done, on a new connection, with no error line.
mkdir -p "$E2E_DIR/idle"
printf '%s\r\n' "https://127.0.0.1:$good_port/slow/mid.bin" "$g/2.bin" >"$E2E_DIR/idle/list.lst"
(cd "$E2E_DIR/idle" && exec "$korvane" /g "/i:$ini" /retry:1 "/log:$E2E_DIR/idle.log" /f:list.lst </dev/null \
  >>"$E2E_DIR/out.log" 2>&1) &
pid=$!
wait_for_data "$E2E_DIR/idle/mid.bin.Get"
kill -HUP "$(cat "$E2E_DIR/nginx-good/nginx.pid")"
wait "$pid"
rc=$?
check "a kept connection closed by the server costs the next entry nothing (exit 2)" test "$rc" -eq 2
check "the entry after the server's close is byte-exact" cmp -s "$www/k/2.bin" "$E2E_DIR/idle/2.bin"
check "the server's close of a kept connection is no error" \
  bash -c "! grep -q -e 'failed' -e ' !' '$E2E_DIR/idle.log'"
# The close is found before the next request ("Close previous connection") or, when the
# server's close comes after the last bytes by more than the look takes, at the request, which
# is then made again on a new connection at no cost: either way two connections in all.
check "the closed kept connection is replaced by a new one" \
  test "$(grep -c "Connect to 127.0.0.1:$good_port\." "$E2E_DIR/idle.log")" -eq 2

# A stop while an entry runs on a kept connection: the entry is suspended, and the
# connection is shut down and closed, not kept.
mkdir -p "$E2E_DIR/stopkept"
printf '%s\r\n' "$g/1.bin" "https://127.0.0.1:$good_port/slow/mid.bin" "$g/3.bin" >"$E2E_DIR/stopkept/list.lst"
(cd "$E2E_DIR/stopkept" && exec "$korvane" /g "/i:$ini" "/log:$E2E_DIR/stopkept.log" /f:list.lst </dev/null \
  >>"$E2E_DIR/out.log" 2>&1) &
pid=$!
wait_for_data "$E2E_DIR/stopkept/mid.bin.Get"
kill -INT "$pid"
wait "$pid"
rc=$?
check "a stop on a kept https connection ends 1 (Suspended)" test "$rc" -eq 1
check "a stop on a kept https connection rode on the first connection" \
  test "$(grep -c 'New SSL session with' "$E2E_DIR/stopkept.log")" -eq 1
check "a stop on a kept https connection closes it" \
  bash -c "tail -n 3 '$E2E_DIR/stopkept.log' | grep -q 'Close local socket to 127.0.0.1.'"

e2e_summary
