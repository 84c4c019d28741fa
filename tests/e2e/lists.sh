#!/usr/bin/env bash
# List files end to end: the built korvane runs a list of five entries (one already here,
# one ignored, a 404, two to fetch) against nginx, with and without /g; the list and "did"
# files after No and after Yes (asked on a pseudo-terminal), the exit codes, Ctrl+C as Stop,
# a list of 1000 entries on one host over one kept-alive connection, runs sharing a list or
# a settings file, and a read-only list; lists keep their mode, and no lock or temp file stays.
set -u
build=${1:?usage: lists.sh BUILD_FOLDER}
korvane=$(cd "$build" && pwd)/korvane
source "$(dirname "$0")/lib.sh"
e2e_setup
export HOME=$E2E_DIR/home  # the settings file and default list go to $HOME/.config/korvane
mkdir -p "$HOME"

root=$E2E_DIR/root
mkdir -p "$root/many" "$root/slow"
head -c 70000 /dev/urandom >"$root/one.bin"
head -c 5000 /dev/urandom >"$root/two.bin"
echo "kept before" >"$root/old.txt"
echo "never fetched" >"$root/ignored.txt"
head -c 3000000 /dev/urandom >"$root/slow/big.bin"
head -c 800000 /dev/urandom >"$root/slow/mid.bin"
for i in $(seq 1 1000); do echo "$i" >"$root/many/f$i.txt"; done
start_nginx lists "$root" 'location /slow/ { limit_rate 200k; }' || exit 1
base=http://127.0.0.1:$NGINX_PORT

# A fresh folder holding the five-entry list; old.txt is already here with the server's date.
make_five() {
  local dir=$1 last=${2:-}
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -p "$root/old.txt" "$dir/old.txt"
  {
    printf '%s\r\n' "; five entries" "$base/old.txt" "$base/ignored.txt /i" "$base/missing.txt" "$base/one.bin"
    if [ -n "$last" ]; then printf '%s\r\n' "$base/two.bin" "$last"; else printf '%s\r\n' "$base/two.bin"; fi
  } >"$dir/five.lst"
}

requests_for() { grep -c "GET /$1 " "$NGINX_LOG"; }

# 1. Without /g and without a terminal: the list runs, the question is answered No, the
# list is written back whole in its own format and no "did" file appears.
dir=$E2E_DIR/plain
make_five "$dir"
chmod 0640 "$dir/five.lst"  # a list that holds a password is not for everyone's eyes
(cd "$dir" && "$korvane" /f:five.lst /keep </dev/null >out.txt 2>err.txt)
rc=$?
check "plain run exits with the last entry's result (2 Done)" [ "$rc" -eq 2 ]
check "entry 1 (already here) is not modified" grep -q '^\[1/5\] 未更新 ' "$dir/out.txt"
check "entry 3 is refused with 404 and its .err" grep -q '^\[3/5\] 否定応答(404) .*missing.txt.err$' "$dir/out.txt"
check "entries 4 and 5 are done" bash -c "grep -q '^\[4/5\] 完了 .* -> one.bin$' '$dir/out.txt' && grep -q '^\[5/5\] 完了 ' '$dir/out.txt'"
check "the summary counts done, not modified, failed" grep -q '^完了 2, 未更新 1, 失敗 1$' "$dir/out.txt"
check "fetched files are byte-exact" bash -c "cmp -s '$root/one.bin' '$dir/one.bin' && cmp -s '$root/two.bin' '$dir/two.bin'"
check "the ignored entry is never requested" [ "$(requests_for ignored.txt)" -eq 0 ]
check "the question is answered No without a terminal" grep -q '取得済みのURIをリストから削除しますか(Y)? \[y/N\] n' "$dir/err.txt"
expected=$(printf '; five entries\r\n' && printf '%s /s:\r\n' "$base/old.txt" && printf '%s /s: /i\r\n' "$base/ignored.txt" &&
  printf '%s /s:\r\n' "$base/missing.txt" "$base/one.bin" "$base/two.bin")
check "after No the list keeps every entry and the comment" [ "$(cat "$dir/five.lst")" = "$expected" ]
check "after No there is no did file" [ ! -e "$dir/five.did" ]
check "the settings file is written at closing" grep -q '^Column0=200' "$HOME/.config/korvane/Korvane.ini"
check "the rewritten list keeps its mode" [ "$(stat -c %a "$dir/five.lst")" = 640 ]
check "no lock or temp file is left beside the list or the settings" \
  bash -c "! ls '$dir' '$HOME/.config/korvane' | grep -qE '\.(lock|tmp)\$'"

# 2. Without /g on a terminal, answering Yes: the fetched entries move to five.did.
dir=$E2E_DIR/yes
make_five "$dir"
printf 'old line\r\n' >"$dir/five.did"
(cd "$dir" && printf 'y\n' | script -qec "'$korvane' /f:five.lst /keep" /dev/null >out.txt 2>&1)
rc=$?
check "terminal run exits 2" [ "$rc" -eq 2 ]
check "the question is asked on the terminal" grep -q '取得済みのURIをリストから削除しますか(Y)? \[y/N\]' "$dir/out.txt"
expected=$(printf '; five entries\r\n' && printf '%s /s: /i\r\n' "$base/ignored.txt" && printf '%s /s:\r\n' "$base/missing.txt")
check "after Yes the list keeps the comment, the ignored and the failed entry" [ "$(cat "$dir/five.lst")" = "$expected" ]
expected=$(printf 'old line\r\n' && printf '%s /s:\r\n' "$base/old.txt" "$base/one.bin" "$base/two.bin")
check "after Yes the fetched entries are appended to five.did" [ "$(cat "$dir/five.did")" = "$expected" ]

# 3. With /g: unattended, no question, the list file is left as it was, the exit code is
# that of the last entry (here a 404, 8).
dir=$E2E_DIR/unattended
make_five "$dir" "$base/missing2.txt"
cp "$dir/five.lst" "$dir/before.lst"
(cd "$dir" && "$korvane" /g /f:five.lst /keep </dev/null >out.txt 2>err.txt)
rc=$?
check "unattended run exits with the last entry's result (8 Refused)" [ "$rc" -eq 8 ]
check "unattended run fetches the entries" bash -c "cmp -s '$root/one.bin' '$dir/one.bin' && grep -q '^\[6/6\] 否定応答(404)' '$dir/out.txt'"
check "unattended run writes no list back" cmp -s "$dir/five.lst" "$dir/before.lst"
check "unattended run asks nothing" bash -c "! grep -q '取得済み' '$dir/err.txt'"

# 4. With /g and no usable entry: the message on standard error and exit 0.
dir=$E2E_DIR/empty
mkdir -p "$dir"
printf '; nothing\r\nno-slash-here\r\n' >"$dir/empty.lst"
(cd "$dir" && "$korvane" /g /f:empty.lst </dev/null >out.txt 2>err.txt)
rc=$?
check "unattended without entries exits 0" [ "$rc" -eq 0 ]
check "unattended without entries says so on stderr" grep -q '^Korvane - Error: 有効なURIが指定されませんでした!$' "$dir/err.txt"

# 5. Ctrl+C once is Stop: the entry being fetched ends suspended with its .Get, the rest is
# not fetched, and the list is written back as on a normal end.
dir=$E2E_DIR/stop
mkdir -p "$dir"
printf '%s\r\n' "$base/slow/big.bin" "$base/two.bin" >"$dir/stop.lst"
(cd "$dir" && exec "$korvane" /f:stop.lst </dev/null >out.txt 2>err.txt) &
pid=$!
wait_for_data "$dir/big.bin.Get"
kill -INT "$pid"
wait "$pid"
rc=$?
check "a stopped run exits with the stopped entry's result (1 Suspended)" [ "$rc" -eq 1 ]
check "the stopped entry keeps its partial file" [ -s "$dir/big.bin.Get" ]
check "the entry after the stop is not fetched" [ ! -e "$dir/two.bin" ]
expected=$(printf '%s /s:\r\n' "$base/slow/big.bin" "$base/two.bin")
check "a stopped run writes the list back" [ "$(cat "$dir/stop.lst")" = "$expected" ]

# 6. A thousand entries on one host with /keep share one connection.
dir=$E2E_DIR/many
mkdir -p "$dir"
for i in $(seq 1 1000); do printf '%s/many/f%d.txt\r\n' "$base" "$i"; done >"$dir/many.lst"
before=$(wc -l <"$NGINX_LOG")
(cd "$dir" && "$korvane" /g /keep /f:many.lst </dev/null >out.txt 2>err.txt)
rc=$?
check "a thousand entries are done (exit 2)" [ "$rc" -eq 2 ]
check "a thousand files arrived" [ "$(ls "$dir" | grep -c '^f[0-9]*\.txt$')" -eq 1000 ]
connections=$(tail -n +"$((before + 1))" "$NGINX_LOG" | grep ' /many/' | sed 's/.*|conn=\([0-9]*\)|.*/\1/' | sort -u | wc -l)
check "a thousand entries on one host use one connection" [ "$connections" -eq 1 ]

# 7. Three runs closing at once on one settings file that holds hand-written sections: every
# section and line survives, no line is torn.
dir=$E2E_DIR/shared-ini
mkdir -p "$dir"
printf '[DNS0]\r\nmirror.example=127.0.0.9\r\n\r\n[TLS]\r\nNote=hand-written\r\n' >"$dir/shared.ini"
pids=()
for i in 1 2 3; do
  printf '%s/many/f%d.txt\r\n' "$base" "$i" >"$dir/run$i.lst"
  (cd "$dir" && exec "$korvane" /f:run$i.lst /i:shared.ini </dev/null >out$i.txt 2>err$i.txt) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
check "runs sharing a settings file keep its hand-written sections" \
  bash -c "grep -q '^mirror.example=127.0.0.9' '$dir/shared.ini' && grep -q '^Note=hand-written' '$dir/shared.ini'"
# Every line a section, a key=value line or empty; one [Log] section.
settings_whole() {
  [ "$(grep -c '^\[Log\]' "$1")" -eq 1 ] && ! tr -d '\r' <"$1" | grep -qvE '^(\[[A-Za-z0-9]+\]|[A-Za-z0-9.]+=.*|)$'
}
check "runs sharing a settings file write their values whole" settings_whole "$dir/shared.ini"

# 8. A second run on a list that a first run still fetches: it says so, fetches, and writes
# neither the list nor the "did" file; the first run's write-back is the one left.
dir=$E2E_DIR/in-use
mkdir -p "$dir"
printf '%s\r\n' "; slow first" "$base/slow/mid.bin" "$base/two.bin" >"$dir/shared.lst"
(cd "$dir" && printf 'y\n' | script -qec "'$korvane' /f:shared.lst" /dev/null >first.txt 2>&1) &
first=$!
wait_for_data "$dir/mid.bin.Get"
mkdir -p "$dir/second"
(cd "$dir/second" && "$korvane" /f:../shared.lst </dev/null >out.txt 2>err.txt)
check "a second run on a list in use says so" \
  grep -q '^Korvane - Error: リストファイルは別のKorvaneが使用中のため、終了時に書き戻しません!$' "$dir/second/err.txt"
check "a second run on a list in use still fetches" cmp -s "$root/two.bin" "$dir/second/two.bin"
wait "$first"
check "the first run's write-back is the list left" [ "$(cat "$dir/shared.lst")" = "$(printf '; slow first\r\n')" ]
expected=$(printf '%s /s:\r\n' "$base/slow/mid.bin" "$base/two.bin")
check "the did file holds the entries once, from the first run" [ "$(cat "$dir/shared.did")" = "$expected" ]

# 9. A read-only list: the run says so at once, fetches, asks nothing at the end and leaves
# the list as it was.
dir=$E2E_DIR/read-only
mkdir -p "$dir"
printf '%s\r\n' "$base/two.bin" >"$dir/ro.lst"
chmod 0444 "$dir/ro.lst"
(cd "$dir" && "$korvane" /f:ro.lst </dev/null >out.txt 2>err.txt)
check "a read-only list is said to be left alone" \
  grep -q '^Korvane - Error: リストファイルは読み取り専用のため、書き戻しません!$' "$dir/err.txt"
check "a read-only list is fetched and left as it was" \
  bash -c "cmp -s '$root/two.bin' '$dir/two.bin' && [ \"\$(cat '$dir/ro.lst')\" = \"\$(printf '%s\r\n' '$base/two.bin')\" ]"
check "a read-only list asks nothing at the end" bash -c "! grep -q '取得済み' '$dir/err.txt'"

e2e_summary
