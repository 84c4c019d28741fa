# IPv6 and every address of a host end to end: the built korvane against nginx listening on
# [::1] and 127.0.0.1 at one port (plain, and TLS with certificates of a test authority made
# here), tinyproxy on ::1, and names whose DNS0 entry gives several addresses.
# Usage: bash tests/e2e/ipv6.sh BUILD_FOLDER
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
korvane="$(cd "$1" && pwd)/korvane"
e2e_setup

pki="$E2E_DIR/pki"
www="$E2E_DIR/www"
mkdir -p "$pki" "$www/k" "$E2E_DIR/cfg"
export HOME="$E2E_DIR/home"   # settings and default list stay inside the test folder
mkdir -p "$HOME"
e2e_make_pki "$pki"
head -c 3000000 /dev/urandom >"$www/file.bin"
for i in 1 2 3; do head -c 200000 /dev/urandom >"$www/k/$i.bin"; done

if ! python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  echo "ok - skipped: no IPv6 loopback (::1) here"
  e2e_summary
  exit 0
fi

tls_directives() { echo "ssl_certificate $pki/$1.pem; ssl_certificate_key $pki/$1.key;"; }
start_nginx plain "$www" "" "" ipv6 || exit 1
plain_port=$NGINX_PORT plain_log=$NGINX_LOG
start_nginx good "$www" "$(tls_directives good)" ssl ipv6 || exit 1
good_port=$NGINX_PORT good_log=$NGINX_LOG
# A certificate that names 127.0.0.1 alone, served on ::1 as well.
start_nginx self "$www" "$(tls_directives self)" ssl ipv6 || exit 1
self_port=$NGINX_PORT
TINYPROXY_LISTEN=::1 start_tinyproxy six "$good_port" || exit 1
proxy_port=$TINYPROXY_PORT

# The authority and the host tables reach the program only through the settings file of /i:.
# 127.0.0.3 refuses at once: nothing listens there.
ini="$E2E_DIR/cfg/six.ini"
printf '[TLS]\r\nCAFile=%s\r\n[DNS0]\r\nmany.test=127.0.0.3, 127.0.0.1\r\nsix.test=::1\r\n' "$pki/ca.pem" >"$ini"

list_run() {  # list_run NAME URI... : the URIs as a list, fetched with the log NAME.log
  local name=$1; shift
  mkdir -p "$E2E_DIR/$name"
  printf '%s\r\n' "$@" >"$E2E_DIR/$name/list.lst"
  (cd "$E2E_DIR/$name" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/$name.log" /f:list.lst </dev/null \
    >>"$E2E_DIR/out.log" 2>&1)
}
same_files() { local f; for f in 1 2 3; do cmp -s "$www/k/$f.bin" "$E2E_DIR/$1/$f.bin" || return 1; done; }
since() { tail -n +"$(($2 + 1))" "$1"; }  # since LOG FROM_LINE: the lines written after FROM_LINE

# A list of IPv6 literals and one IPv4 entry, on the one nginx: byte-exact from both
# addresses, the two [::1] entries on one connection, the Host header in brackets.
before=$(wc -l <"$plain_log")
list_run both "http://[::1]:$plain_port/k/1.bin" "http://[::1]:$plain_port/k/2.bin" \
  "http://127.0.0.1:$plain_port/k/3.bin"
rc=$?
check "a list of [::1] and 127.0.0.1 entries ends 2 (Done)" test "$rc" -eq 2
check "the entries from [::1] and 127.0.0.1 are byte-exact" same_files both
check "two entries came over ::1 with the Host header in brackets" \
  test "$(since "$plain_log" "$before" | grep -c "addr=::1|sni=-|host=\[::1\]:$plain_port|")" -eq 2
check "one entry came over 127.0.0.1" \
  test "$(since "$plain_log" "$before" | grep -c "addr=127.0.0.1|sni=-|host=127.0.0.1:$plain_port|")" -eq 1
check "the [::1] entries shared one connection" \
  test "$(since "$plain_log" "$before" | grep 'addr=::1' | sed 's/.*|conn=\([0-9]*\)|.*/\1/' | sort -u | wc -l)" -eq 1
check "a literal is not looked up" bash -c "! grep -q WSAAsyncGetHostByName '$E2E_DIR/both.log'"

# On the command line.
mkdir -p "$E2E_DIR/cmd"
(cd "$E2E_DIR/cmd" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/cmd.log" "/u:http://[::1]:$plain_port/file.bin" \
  </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "an IPv6 literal on the command line ends 2 (Done)" test "$rc" -eq 2
check "an IPv6 literal on the command line is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/cmd/file.bin"
check "the connect names the literal" grep -q "Connect to \[::1\]:$plain_port." "$E2E_DIR/cmd.log"

# https on [::1]: the certificate is checked against the address, and no server name is sent.
before=$(wc -l <"$good_log")
list_run tls "https://[::1]:$good_port/k/1.bin" "https://[::1]:$good_port/k/2.bin" \
  "https://127.0.0.1:$good_port/k/3.bin"
rc=$?
check "https on [::1] and 127.0.0.1 ends 2 (Done)" test "$rc" -eq 2
check "https on [::1] and 127.0.0.1 is byte-exact" same_files tls
check "https on [::1] sends no server name" \
  test "$(since "$good_log" "$before" | grep -c "addr=::1|sni=-|host=\[::1\]:$good_port|")" -eq 2
check "https on 127.0.0.1 sends no server name" \
  test "$(since "$good_log" "$before" | grep -c "addr=127.0.0.1|sni=-|host=127.0.0.1:$good_port|")" -eq 1
check "the TLS session is named by the literal" grep -q "New SSL session with \[::1\]:$good_port." "$E2E_DIR/tls.log"
mkdir -p "$E2E_DIR/self"
(cd "$E2E_DIR/self" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/self.log" "/u:https://[::1]:$self_port/k/1.bin" \
  </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "a certificate for 127.0.0.1 only is refused on [::1] (exit 11)" test "$rc" -eq 11
check "the refusal names the literal" grep -q "Certificate of \[::1\] not verified" "$E2E_DIR/self.log"

# A name whose table entry is IPv6, over TLS: the certificate does not name it.
mkdir -p "$E2E_DIR/sixname"
(cd "$E2E_DIR/sixname" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/sixname.log" "/u:http://six.test:$plain_port/k/1.bin" \
  </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "a name with an IPv6 DNS0 entry ends 2 (Done)" test "$rc" -eq 2
check "a name with an IPv6 DNS0 entry is byte-exact" cmp -s "$www/k/1.bin" "$E2E_DIR/sixname/1.bin"
check "the DNS0 line gives the IPv6 address" grep -q "Get host address ::1 by six.test with DNS0." "$E2E_DIR/sixname.log"

# tinyproxy on ::1: plain http in absolute form, and https through a CONNECT tunnel to an
# IPv6 literal.
mkdir -p "$E2E_DIR/proxied"
printf '%s\r\n' "http://127.0.0.1:$plain_port/k/1.bin" "https://[::1]:$good_port/k/2.bin" \
  "http://[::1]:$plain_port/k/3.bin" >"$E2E_DIR/proxied/list.lst"
(cd "$E2E_DIR/proxied" && "$korvane" /g "/i:$ini" "/x:http://[::1]:$proxy_port" "/log:$E2E_DIR/proxied.log" \
  /f:list.lst </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "entries through a proxy on ::1 end 2 (Done)" test "$rc" -eq 2
check "entries through a proxy on ::1 are byte-exact" same_files proxied
check "the proxy on ::1 is connected to" grep -q "Connect to \[::1\]:$proxy_port." "$E2E_DIR/proxied.log"
check "the tunnel goes to the IPv6 literal" grep -q "CONNECT \[::1\]:$good_port HTTP/1.0" "$TINYPROXY_LOG"
check "plain http through the proxy keeps the literal in brackets" \
  grep -q "GET http://\[::1\]:$plain_port/k/3.bin" "$TINYPROXY_LOG"

# A name with two addresses, the first of which refuses: fetched from the second, both named.
mkdir -p "$E2E_DIR/many"
(cd "$E2E_DIR/many" && "$korvane" /g "/i:$ini" "/log:$E2E_DIR/many.log" "/u:http://many.test:$plain_port/file.bin" \
  </dev/null >>"$E2E_DIR/out.log" 2>&1)
rc=$?
check "a name whose first address refuses ends 2 (Done)" test "$rc" -eq 2
check "a name whose first address refuses is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/many/file.bin"
check "the refusing address is named" grep -q "Connect to 127.0.0.3:$plain_port failed(" "$E2E_DIR/many.log"
check "the answering address is named" grep -q "Connected to 127.0.0.1:$plain_port." "$E2E_DIR/many.log"

e2e_summary
