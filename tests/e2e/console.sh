# The console program end to end against Apache on 127.0.0.1: arguments already in the
# program's quoted form, /retry:0, Ctrl+C at the closing question (asked on a pseudo-
# terminal), a closed output pipe, a log folder that does not exist, and credentials in a URI.
# Usage: bash tests/e2e/console.sh BUILD_FOLDER
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
korvane="$(cd "$1" && pwd)/korvane"
e2e_setup

www="$E2E_DIR/www"
mkdir -p "$www"
printf 'quoted\n' >"$www/q\"x.txt"
printf 'blank\n' >"$www/a b.txt"
printf 'one\n' >"$www/one.txt"
printf 'two\n' >"$www/two.txt"
export HOME="$E2E_DIR/home"   # settings and default list stay inside the test folder
mkdir -p "$HOME"
start_apache console "$www" || exit 1
base="http://127.0.0.1:$APACHE_PORT"
logged() { grep -qF -- "$1" "$APACHE_LOG"; }
# A fresh folder for a case, holding a list of the given URIs.
case_dir() {
  local dir="$E2E_DIR/$1"; shift
  mkdir -p "$dir"
  [ $# -gt 0 ] && printf '%s\r\n' "$@" >"$dir/list.lst"
  echo "$dir"
}

# 1. An argument in the program's own quoted form is taken as written: two double quotes
# stand for one, and an option may follow the closing quote directly. One with a blank and
# no double quote is quoted for the user.
dir=$(case_dir quoted)
(cd "$dir" && "$korvane" /g "/u:\"$base/q\"\"x.txt\"/r:x" </dev/null >out.txt 2>&1)
rc=$?
check "a quoted argument ends 2 (Done)" test "$rc" -eq 2
check "two double quotes in it stand for one" logged "GET /q\\\"x.txt HTTP/1.1|200|"
check "an option right after the closing quote counts (Referer x)" logged "|ref=$base/x"
check "the file is saved with its double quote" cmp -s "$www/q\"x.txt" "$dir/q\"x.txt"
(cd "$dir" && "$korvane" /g "/u:$base/a b.txt" </dev/null >>out.txt 2>&1)
rc=$?
check "an argument with a blank is quoted for the user" test "$rc" -eq 2 -a -s "$dir/a b.txt"
rm -f "$dir/a b.txt"
(cd "$dir" && "$korvane" /g "\"/u:$base/a b.txt\"" </dev/null >>out.txt 2>&1)
rc=$?
check "an argument quoted as a whole, as Windows shells quote it, is taken" test "$rc" -eq 2 -a -s "$dir/a b.txt"

# 2. /retry:0: no entry is fetched; they show as not fetched and are counted apart.
dir=$(case_dir retry0 "$base/one.txt" "$base/two.txt")
(cd "$dir" && "$korvane" /retry:0 /f:list.lst </dev/null >out.txt 2>err.txt)
rc=$?
check "/retry:0 ends 0 (nothing settled)" test "$rc" -eq 0
check "/retry:0 entries show as not fetched" grep -q "^\[2/2\] 未取得 $base/two.txt -> -$" "$dir/out.txt"
check "/retry:0 entries are counted apart from failures" grep -q '^完了 0, 未更新 0, 失敗 0, 未取得 2$' "$dir/out.txt"
check "/retry:0 sends nothing" bash -c "! grep -q 'GET /one.txt' '$APACHE_LOG'"

# 3. Ctrl+C at the closing question answers No: the list is written back whole, as for No,
# and the exit code is the last entry's. Standard input stays open (a FIFO held by this
# shell), so only the interruption can end the question.
dir=$(case_dir question "$base/one.txt")
mkfifo "$dir/input"
exec {input}<>"$dir/input"
(cd "$dir" && script -qec "echo \$\$ >pid; exec '$korvane' /f:list.lst" /dev/null <input >out.txt 2>&1) &
runner=$!
for _ in $(seq 1 200); do grep -q '削除しますか' "$dir/out.txt" 2>/dev/null && break; sleep 0.05; done
check "the closing question is asked on the terminal" grep -q '取得済みのURIをリストから削除しますか(Y)? \[y/N\]' "$dir/out.txt"
kill -INT "$(cat "$dir/pid")"
wait "$runner"
rc=$?
exec {input}>&-
check "Ctrl+C at the question ends with the last entry's result (2 Done)" test "$rc" -eq 2
check "Ctrl+C at the question writes the list as for No" \
  test "$(cat "$dir/list.lst")" = "$(printf '%s /s:\r\n' "$base/one.txt")"
check "Ctrl+C at the question moves nothing to the did file" test ! -e "$dir/list.did"

# 4. A closed output pipe (korvane ... | head -1) does not end the run: every entry is
# fetched and the exit code is the last one's. The pipe's reader is gone before the first
# line is written.
dir=$(case_dir pipe "$base/one.txt" "$base/two.txt")
exec {closed}> >(exit 0)
wait $!
(cd "$dir" && "$korvane" /g /f:list.lst </dev/null >&"$closed" 2>&"$closed")
rc=$?
exec {closed}>&-
check "a closed output pipe does not end the run (exit 2, not 141)" test "$rc" -eq 2
check "a closed output pipe still fetches every entry" cmp -s "$www/two.txt" "$dir/two.txt"

# 5. A log folder that does not exist is said once on standard error.
dir=$(case_dir nolog)
printf '[Log]\r\nAll=Yes\r\n' >"$dir/log.ini"
(cd "$dir" && "$korvane" /g "/i:$dir/log.ini" "/l:$dir/missing" "/u:$base/one.txt" </dev/null >out.txt 2>err.txt)
rc=$?
check "a missing log folder does not stop the run" test "$rc" -eq 2 -a -s "$dir/one.txt"
check "a missing log folder is said once on standard error" \
  test "$(grep -c "^Korvane - Error: ログファイル $dir/missing/[0-9]\{8\}\.log を開けません!$" "$dir/err.txt")" -eq 1
check "nothing else is said about it" test "$(grep -c 'ログファイル' "$dir/err.txt")" -eq 1

# 6. Credentials in a URI: the password is masked in the console lines and the log, the
# Host header never carries them, and the list keeps the URI as written.
dir=$(case_dir credentials "http://us%40r:pa55word@127.0.0.1:$APACHE_PORT/two.txt")
(cd "$dir" && "$korvane" /g "/log:$dir/run.log" /f:list.lst </dev/null >out.txt 2>err.txt)
rc=$?
check "a URI with credentials is fetched (exit 2)" test "$rc" -eq 2 -a -s "$dir/two.txt"
check "the console line shows the password masked" \
  grep -qF "[1/1] 完了 http://us%40r:***@127.0.0.1:$APACHE_PORT/two.txt -> " "$dir/out.txt"
check "the password is in no console line and no log line" \
  bash -c "! grep -q pa55word '$dir/out.txt' '$dir/err.txt' '$dir/run.log'"
check "the Host header carries no credentials" logged "GET /two.txt HTTP/1.1|200|host=127.0.0.1:$APACHE_PORT|"
check "the list keeps the URI as written" grep -qF "us%40r:pa55word@" "$dir/list.lst"

e2e_summary
