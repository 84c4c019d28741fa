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
start_nginx main "$www" 'location /slow/ { limit_rate 400k; } location = /moved.bin { return 302 /file.bin; }' || exit 1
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

# Boxes go by their kind: the usage text is a notice, on standard output as it stands.
(cd "$E2E_DIR/dl" && "$korvane" /? </dev/null >"$E2E_DIR/usage.out" 2>"$E2E_DIR/usage.err")
check "the usage notice goes to standard output alone" \
  bash -c "head -n 1 '$E2E_DIR/usage.out' | grep -q '^使用法: Korvane ' && test ! -s '$E2E_DIR/usage.err'"

# A redirected entry's settled line names the file it was saved as.
rm -f "$E2E_DIR/dl/file.bin"
run "/u:$base/moved.bin"
check "a redirected download is byte-exact under the target's name" cmp -s "$www/file.bin" "$E2E_DIR/dl/file.bin"
check "the settled line names the redirect target's file" grep -q ' -> file.bin$' "$E2E_DIR/out.log"

# A slow download in the background: PID and SLOW_LOG; started in dl/ with the options given.
start_slow() {
  (cd "$E2E_DIR/dl" && exec "$korvane" "$@" </dev/null >"$E2E_DIR/slow.log" 2>&1) &
  pid=$!
}

# A download killed outright (SIGKILL) in the middle is never taken for a complete file: the
# body is in big.bin.Get, and the next run resumes it to a byte-exact file.
start_slow /g "/u:$base/slow/big.bin"
wait_for_data "$E2E_DIR/dl/big.bin.Get" 300000
check "a running download has no big.bin yet" test ! -e "$E2E_DIR/dl/big.bin"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
check "a killed download leaves big.bin.Get and no big.bin" test -s "$E2E_DIR/dl/big.bin.Get" -a ! -e "$E2E_DIR/dl/big.bin"
run /g "/u:$base/slow/big.bin"
rc=$?
check "the run after a kill ends 2 (Done)" test "$rc" -eq 2
check "the run after a kill gives a byte-exact file" cmp -s "$www/slow/big.bin" "$E2E_DIR/dl/big.bin"
# The entity tag reached the disk before the body did, so the resume carries If-Range.
check "the run after a kill resumed with a range and If-Range" \
  bash -c "tail -n 1 '$NGINX_LOG' | grep -q '|206|range=bytes=[1-9][0-9]*-|if_range=.x22'"
rm -f "$E2E_DIR/dl/big.bin"

# Two runs on one file: the second finds the partial file taken, ends 9 (SaveFailed) and
# touches nothing; the first goes on.
start_slow /g "/u:$base/slow/big.bin"
first=$pid
wait_for_data "$E2E_DIR/dl/big.bin.Get"
(cd "$E2E_DIR/dl" && "$korvane" /g "/log:$E2E_DIR/second.log" "/u:$base/slow/big.bin" </dev/null >"$E2E_DIR/second.out" 2>&1)
rc=$?
check "a second writer of one file ends 9 (SaveFailed)" test "$rc" -eq 9
check "a second writer logs the file it found taken" \
  grep -q "Local file big.bin.Get is being written by another download !" "$E2E_DIR/second.log"
check "the first writer goes on" kill -0 "$first"
kill -TERM "$first"
wait "$first"
rc=$?
# SIGTERM is a stop like Ctrl+C.
check "SIGTERM ends the download 1 (Suspended)" test "$rc" -eq 1
check "SIGTERM keeps big.bin.Get" test -s "$E2E_DIR/dl/big.bin.Get"
rm -f "$E2E_DIR/dl/big.bin.Get" "$E2E_DIR/dl/big.bin.ETag"

# SIGHUP (the terminal went away) is a stop as well.
start_slow /g "/u:$base/slow/big.bin"
wait_for_data "$E2E_DIR/dl/big.bin.Get"
kill -HUP "$pid"
wait "$pid"
rc=$?
check "SIGHUP ends the download 1 (Suspended)" test "$rc" -eq 1
check "SIGHUP keeps big.bin.Get" test -s "$E2E_DIR/dl/big.bin.Get" -a ! -e "$E2E_DIR/dl/big.bin"
rm -f "$E2E_DIR/dl/big.bin.Get" "$E2E_DIR/dl/big.bin.ETag"

# A second Ctrl+C during the run ends the program at once: the first one's handler gave
# itself up, so the second is the signal's own action and the program is killed by it (exit
# 130). The second is sent once the first was taken (SIGINT gone from the caught signals of
# /proc/PID/status), never together with it (two signals pending at once arrive as one).
sigint_caught() {
  local key value
  while read -r key value; do
    [ "$key" = SigCgt: ] && { (((0x$value & 2) != 0)); return; }
  done 2>/dev/null <"/proc/$1/status"
  return 1
}
start_slow /g "/u:$base/slow/big.bin"
wait_for_data "$E2E_DIR/dl/big.bin.Get"
kill -INT "$pid"
deadline=$((SECONDS + 10))
while sigint_caught "$pid" && [ "$SECONDS" -lt "$deadline" ]; do :; done
kill -INT "$pid"
wait "$pid"
rc=$?
check "a second Ctrl+C ends the program at once, killed by the signal (exit $rc)" test "$rc" -eq 130
check "a second Ctrl+C leaves big.bin.Get and no big.bin" test -s "$E2E_DIR/dl/big.bin.Get" -a ! -e "$E2E_DIR/dl/big.bin"
rm -f "$E2E_DIR/dl/big.bin.Get" "$E2E_DIR/dl/big.bin.ETag"

# A download stopped half-way (SIGINT) keeps a ".Get"; the next run resumes it with Range
# and If-Range and ends with a byte-exact file.
start_slow /g "/u:$base/slow/big.bin"
wait_for_data "$E2E_DIR/dl/big.bin.Get" 300000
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
