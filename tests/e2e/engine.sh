# The fetch engine end to end: the built korvane against nginx on 127.0.0.1.
# Usage: bash tests/e2e/engine.sh BUILD_FOLDER
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
korvane="$(cd "$1" && pwd)/korvane"
e2e_setup

www="$E2E_DIR/www"
mkdir -p "$www/slow" "$E2E_DIR/dl" "$E2E_DIR/cfg"
head -c 3000000 /dev/urandom >"$www/file.bin"
head -c 4000000 /dev/urandom >"$www/slow/big.bin"
touch -d '2024-03-04 05:06:07 UTC' "$www/file.bin"
start_nginx main "$www" 'location /slow/ { limit_rate 400k; }' || exit 1
base="http://127.0.0.1:$NGINX_PORT"
export HOME="$E2E_DIR/home"   # settings and default list stay inside the test folder
mkdir -p "$HOME"

run() { (cd "$E2E_DIR/dl" && "$korvane" "$@" </dev/null >"$E2E_DIR/out.log" 2>&1); }

# A fresh download: byte for byte, dated like the server's file, exit code 2 (Done).
run /g "/u:$base/file.bin"
rc=$?
check "fresh download ends 2 (Done)" test "$rc" -eq 2
check "fresh download is byte-exact" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "fresh download carries the server's date" \
  test "$(stat -c %Y "$E2E_DIR/dl/file.bin")" -eq "$(stat -c %Y "$www/file.bin")"

# The second run asks with If-Modified-Since and ends 3 (NotModified).
run /g "/u:$base/file.bin"
rc=$?
check "second run ends 3 (NotModified)" test "$rc" -eq 3
check "second run sent If-Modified-Since" \
  bash -c "tail -n 1 '$NGINX_LOG' | grep -q 'GET /file.bin HTTP/1.1|304|.*ims=Mon, 04 Mar 2024 05:06:07 GMT'"

# A 404 ends 8 (Refused) and keeps the error body in ".err".
run /g "/u:$base/missing.bin"
rc=$?
check "404 ends 8 (Refused)" test "$rc" -eq 8
check "404 body kept in missing.bin.err" test -s "$E2E_DIR/dl/missing.bin.err"
check "404 leaves no missing.bin" test ! -e "$E2E_DIR/dl/missing.bin"

# A download stopped half-way (SIGINT) keeps a ".Get"; the next run resumes it with Range
# and If-Range and ends with a byte-exact file.
(cd "$E2E_DIR/dl" && exec "$korvane" /g "/u:$base/slow/big.bin" </dev/null >"$E2E_DIR/slow.log" 2>&1) &
pid=$!
for i in $(seq 1 100); do
  size=$(stat -c %s "$E2E_DIR/dl/big.bin" 2>/dev/null || echo 0)
  [ "$size" -gt 1000000 ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
rc=$?
check "stopped download ends 1 (Suspended)" test "$rc" -eq 1
check "stopped download keeps big.bin.Get" test -s "$E2E_DIR/dl/big.bin.Get"
check "stopped download leaves no big.bin" test ! -e "$E2E_DIR/dl/big.bin"
partial=$(stat -c %s "$E2E_DIR/dl/big.bin.Get" 2>/dev/null || echo 0)
run /g "/u:$base/slow/big.bin"
rc=$?
check "resumed download ends 2 (Done)" test "$rc" -eq 2
check "resumed download is byte-exact" cmp -s "$www/slow/big.bin" "$E2E_DIR/dl/big.bin"
check "resume sent Range from the partial size and If-Range" \
  bash -c "tail -n 1 '$NGINX_LOG' | grep -q '|206|range=bytes=$partial-|if_range=.x22'"
check "resume leaves no .Get or .ETag" test ! -e "$E2E_DIR/dl/big.bin.Get" -a ! -e "$E2E_DIR/dl/big.bin.ETag"

e2e_summary
