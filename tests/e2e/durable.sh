#!/usr/bin/env bash
# The durable finish end to end: the system calls of a real run of a 20-file list against
# nginx (strace -f) show, for every file, its data flushed before its rename to the final name
# and its folder flushed after it; /nosync and [Fetch] Sync=No flush nothing of the downloads.
# kill -9 and a stop (Ctrl+C, with the closing question answered Yes) while files wait in the
# finisher leave no file under its final name that is not whole, count nothing done that has
# no final name, and a rerun makes every file byte-exact.
set -u
build=${1:?usage: durable.sh BUILD_FOLDER}
korvane=$(cd "$build" && pwd)/korvane
source "$(dirname "$0")/lib.sh"
e2e_setup
export HOME=$E2E_DIR/home
mkdir -p "$HOME"

root=$E2E_DIR/root
mkdir -p "$root/twenty" "$root/many"
for i in $(seq 1 20); do head -c $((i * 7919 + (i == 20 ? 400000 : 0))) /dev/urandom >"$root/twenty/t$i.bin"; done
for i in $(seq 1 400); do head -c 16384 /dev/urandom >"$root/many/m$i.bin"; done
# A slow file in the middle of the stop's list keeps the run busy until the stop lands.
mkdir -p "$root/slow"
head -c 131072 /dev/urandom >"$root/slow/s.bin"
start_nginx durable "$root" 'location /slow/ { limit_rate 16k; }' || exit 1
base=http://127.0.0.1:$NGINX_PORT

twenty_list() { for i in $(seq 1 20); do printf '%s/twenty/t%d.bin\r\n' "$base" "$i"; done; }
many_list() { for i in $(seq 1 400); do printf '%s/many/m%d.bin\r\n' "$base" "$i"; done; }

# order_check TRACE FOLDER: for every tN.bin, the last write into tN.bin.Get, then a finished
# flush of its data (fsync or fdatasync of it, or a syncfs), then its rename to tN.bin, then
# a finished fsync of FOLDER. Prints what is out of order; 0 when nothing is.
order_check() {
  awk -v folder="$2" '
    # A call split by another thread ends in its "resumed" line: take it as one, there.
    /<unfinished \.\.\.>/ { pending[$1] = $0; next }
    /<\.\.\. [a-z0-9_]+ resumed>/ { line = pending[$1] " " $0; delete pending[$1] }
    !/<\.\.\. [a-z0-9_]+ resumed>/ { line = $0 }
    {
      if (match(line, /(write|pwrite64|writev)\([0-9]+<[^>]*\/t[0-9]+\.bin\.Get>/)) {
        name = substr(line, RSTART, RLENGTH); sub(/.*\//, "", name); sub(/\.Get>$/, "", name)
        lastWrite[name] = NR
      }
      if (match(line, /(fsync|fdatasync)\([0-9]+<[^>]*\/t[0-9]+\.bin\.Get>/)) {
        name = substr(line, RSTART, RLENGTH); sub(/.*\//, "", name); sub(/\.Get>$/, "", name)
        if (line ~ /= 0/) flushed[name] = NR
      }
      if (line ~ /syncfs\(/ && line ~ /= 0/) lastSyncfs = NR
      # The folder flush that counts is the renaming thread'"'"'s (the worker flushes the folder
      # after writing a record too).
      if (line ~ /(fsync|fdatasync)\([0-9]+</ && index(line, "<" folder ">)") && line ~ /= 0/ && $1 == renamer)
        lastFolderFlush = NR
      if (line ~ /rename(at2?)?\(/ && match(line, /"t[0-9]+\.bin\.Get"/) && line ~ /= 0/) {
        name = substr(line, RSTART + 1, RLENGTH - 6)
        renamer = $1
        # A syncfs after its last write flushed it too.
        if (lastSyncfs > lastWrite[name] && lastSyncfs > flushed[name]) flushed[name] = lastSyncfs
        if (!(name in lastWrite)) print name ": no write seen"
        else if (!(name in flushed) || flushed[name] < lastWrite[name]) print name ": renamed before its data was flushed"
        renamed[name] = NR
      }
    }
    END {
      for (i = 1; i <= 20; i++) {
        n = "t" i ".bin"
        if (!(n in renamed)) print n ": never renamed"
        else if (lastFolderFlush < renamed[n]) print n ": its folder was not flushed after the rename"
      }
    }' "$1"
}

# flushes_of TRACE FOLDER: the flushes of a download (its .Get or its final name) and every
# syncfs. (A partial's record is written durably, the folder flushed after it, as ever.)
flushes_of() {
  grep -E '(fsync|fdatasync)\([0-9]+<'"$2"'/t[0-9]+\.bin(\.Get)?>|syncfs\(' "$1" | grep -v 'resumed>' || true
}

all_exact() {
  local from=$1 dir=$2 n=$3 prefix=$4 i
  for i in $(seq 1 "$n"); do cmp -s "$from/$prefix$i.bin" "$dir/$prefix$i.bin" || return 1; done
}

# Every file under its final name is whole (the same bytes as the server's).
finals_whole() {
  local from=$1 dir=$2 f
  for f in "$dir"/m*.bin; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$from/$(basename "$f")" || return 1
  done
}

trace_run() {
  local dir=$1; shift
  (cd "$dir" && strace -f -y -qq -o trace.txt -e trace=write,pwrite64,writev,fsync,fdatasync,syncfs,rename,renameat,renameat2 \
    "$korvane" /g /keep /f:twenty.lst "$@" </dev/null >out.txt 2>err.txt)
}

# 1. The order of a durable finish, on the calls of a real run.
dir=$E2E_DIR/order
mkdir -p "$dir"
twenty_list >"$dir/twenty.lst"
trace_run "$dir"
rc=$?
check "the traced run ends Done" [ "$rc" -eq 2 ]
check "the twenty files are byte-exact" all_exact "$root/twenty" "$dir" 20 t
problems=$(order_check "$dir/trace.txt" "$dir")
[ -n "$problems" ] && echo "$problems" | head -20
check "each file: data flushed, then renamed, then its folder flushed" [ -z "$problems" ]

# 2. /nosync, and Sync=No in the settings file: nothing of the downloads is flushed.
for how in nosync settings; do
  dir=$E2E_DIR/$how
  mkdir -p "$dir"
  twenty_list >"$dir/twenty.lst"
  if [ "$how" = nosync ]; then
    trace_run "$dir" /nosync
  else
    printf '[Fetch]\r\nSync=No\r\n' >"$dir/sync.ini"
    trace_run "$dir" /i:sync.ini
  fi
  rc=$?
  check "$how: the run ends Done with byte-exact files" bash -c "[ $rc -eq 2 ] && $(declare -f all_exact); all_exact '$root/twenty' '$dir' 20 t"
  flushes=$(flushes_of "$dir/trace.txt" "$dir")
  [ -n "$flushes" ] && echo "$flushes" | head -5
  check "$how: no flush of a download" [ -z "$flushes" ]
done
check "Sync=No stays in the settings file as written" grep -q '^Sync=No' "$E2E_DIR/settings/sync.ini"

# 3. kill -9 at three moments of a 400-file run: whatever has its final name is whole; a
# rerun makes every file byte-exact.
dir=$E2E_DIR/kill
mkdir -p "$dir"
many_list >"$dir/many.lst"
whole_after_kills=1
for finals in 20 120 260; do
  (cd "$dir" && exec "$korvane" /g /keep /f:many.lst </dev/null >out.txt 2>err.txt) &
  pid=$!
  for _ in $(seq 1 400); do
    [ "$(ls "$dir" | grep -c '^m[0-9]*\.bin$')" -ge "$finals" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  finals_whole "$root/many" "$dir" || whole_after_kills=0
done
check "after kill -9 every file under its final name is whole" [ "$whole_after_kills" -eq 1 ]
(cd "$dir" && "$korvane" /g /keep /f:many.lst </dev/null >out.txt 2>err.txt)
rc=$?
check "the rerun after the kills ends Done or not modified" bash -c "[ $rc -eq 2 ] || [ $rc -eq 3 ]"
check "after the rerun all 400 files are byte-exact" all_exact "$root/many" "$dir" 400 m
check "after the rerun no .Get or record is left" bash -c "! ls '$dir' | grep -qE '\.(Get|ETag)$'"

# 4. A stop while files wait in the finisher, the closing question answered Yes: the did
# file holds exactly the entries whose files have their final names, the list the others.
dir=$E2E_DIR/stop
mkdir -p "$dir"
{ many_list | head -n 300; printf '%s/slow/s.bin\r\n' "$base"; many_list | tail -n 100; } >"$dir/many.lst"
# The answer goes through a fifo held open until the run is over: script stops passing the
# program's output on once its input has ended.
mkfifo "$dir/answer"
(cd "$dir" && exec script -qec "exec '$korvane' /keep /f:many.lst" /dev/null <answer >out.txt 2>&1) &
pid=$!
exec 3>"$dir/answer"
printf 'y\n' >&3
for _ in $(seq 1 400); do
  [ "$(ls "$dir" | grep -c '^m[0-9]*\.bin$')" -ge 100 ] && break
  sleep 0.01
done
# korvane runs as the child of script (whose process this is).
kill -INT $(pgrep -P "$pid") 2>/dev/null
wait "$pid"
exec 3>&-
moved=$(grep -c . "$dir/many.did" 2>/dev/null || echo 0)
named=$(ls "$dir" | grep -c '^m[0-9]*\.bin$')
check "the stop came before the end of the list" [ "$named" -lt 400 ]
check "the did file holds as many entries as files got their final names ($moved, $named)" [ "$moved" -eq "$named" ]
did_named=1
while read -r uri _; do
  name=${uri##*/}
  [ -e "$dir/$name" ] && cmp -s "$dir/$name" "$root/many/$name" || did_named=0
done < <(tr -d '\r' <"$dir/many.did" 2>/dev/null)
check "every entry in the did file has its whole file under its final name" [ "$did_named" -eq 1 ]
check "the list keeps every other entry" [ "$(grep -c . "$dir/many.lst")" -eq $((401 - moved)) ]
(cd "$dir" && "$korvane" /g /keep /f:many.lst </dev/null >out2.txt 2>err2.txt)
check "after the rerun all 400 files are byte-exact" all_exact "$root/many" "$dir" 400 m
check "after the rerun the slow file is byte-exact" cmp -s "$root/slow/s.bin" "$dir/s.bin"

e2e_summary
