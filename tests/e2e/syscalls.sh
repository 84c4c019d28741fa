#!/usr/bin/env bash
# What an entry costs the system, seen with strace on real runs against nginx: for a short
# list of new files over one kept connection, each entry looks at its local files with at
# most two calls that find nothing (the partial file's open, the final name's look), starts
# no thread for a numeric address, and waits for each answer before its first receive; a
# name that needs the resolver does get its lookup thread. A large plain body goes through
# splice with [Fetch] Splice=Yes and through the buffer without it, byte-exact both ways.
set -u
build=${1:?usage: syscalls.sh BUILD_FOLDER}
korvane=$(cd "$build" && pwd)/korvane
source "$(dirname "$0")/lib.sh"
e2e_setup
export HOME=$E2E_DIR/home
mkdir -p "$HOME"
if ! command -v strace >/dev/null || ! strace -f -o /dev/null true 2>/dev/null; then
  echo "ok - skipped: strace cannot trace here"
  exit 0
fi

root=$E2E_DIR/root
mkdir -p "$root/f"
for i in $(seq 1 8); do head -c 16384 /dev/urandom >"$root/f/$i.bin"; done
head -c 5000000 /dev/urandom >"$root/big.bin"
start_nginx syscalls "$root" 'sendfile on;' || exit 1

# traced NAME ARGS...: runs korvane in a fresh folder $E2E_DIR/NAME under strace -f; the
# trace is $E2E_DIR/NAME.trace.
traced() {
  local name=$1
  shift
  rm -rf "${E2E_DIR:?}/$name" && mkdir -p "$E2E_DIR/$name"
  (cd "$E2E_DIR/$name" && strace -f -qq -o "$E2E_DIR/$name.trace" "$korvane" "$@" </dev/null >out.txt 2>&1)
}

# 1. Eight new files from a numeric address over one kept connection (/nosync: the threads
# of the run are then the worker and the finisher alone, whatever the timing).
for i in $(seq 1 8); do printf 'http://127.0.0.1:%s/f/%d.bin\r\n' "$NGINX_PORT" "$i"; done >"$E2E_DIR/eight.lst"
traced eight /g /keep /nosync "/f:$E2E_DIR/eight.lst"
trace=$E2E_DIR/eight.trace
check "the eight files arrive byte-exact" bash -c "for i in \$(seq 1 8); do cmp -s '$root/f/'\$i.bin '$E2E_DIR/eight/'\$i.bin || exit 1; done"
# Calls on the names of a download that find nothing, per entry (N.bin, N.bin.Get, .ETag, .err).
missing=$(grep -cE '"([^"]*/)?[0-9]\.bin(\.Get|\.ETag|\.err)?".*= -1 ENOENT' "$trace")
check "each entry looks at its local files with at most two calls that find nothing ($missing for 8)" [ "$missing" -le 16 ]
numeric=$(grep -cE '(clone|clone3)\(' "$trace")
# After each request the next call on the socket is the wait, not a receive that finds nothing.
early=$(awk '/sendto\(/ {sent = 1; next} sent && /recvfrom\(|poll\(/ {if ($0 ~ /recvfrom\(/) n++; sent = 0} END {print n + 0}' "$trace")
check "no receive right after a request ($early)" [ "$early" -eq 0 ]

# 2. The same host by name: the resolver's lookup runs on a thread of its own, the one
# thread more than the numeric run has.
printf 'http://localhost:%s/f/1.bin\r\n' "$NGINX_PORT" >"$E2E_DIR/named.lst"
traced named /g /nosync "/f:$E2E_DIR/named.lst"
named=$(grep -cE '(clone|clone3)\(' "$E2E_DIR/named.trace")
check "no lookup thread for a numeric address, one for a host name ($numeric and $named threads)" \
  [ "$((numeric + 1))" -eq "$named" ]

# 3. A large plain body: splice with Splice=Yes, the buffer without it, the same bytes.
printf '[Fetch]\r\nSplice=Yes\r\n' >"$E2E_DIR/splice.ini"
# spliced TRACE: the trace holds splice calls; otherwise what it holds of the pipe and the body.
# strace pads a short process number ("7499  splice("), so the space after it is one or more.
spliced() {
  grep -qE '^[0-9]+ +splice\(' "$1" && return 0
  grep -E 'pipe2|PIPE_SZ|big\.bin|recvfrom|splice' "$1" | grep -v 'read(3, "\[Fetch\]' | tail -30
  return 1
}
traced spliced /g "/i:$E2E_DIR/splice.ini" "/u:http://127.0.0.1:$NGINX_PORT/big.bin"
check "with Splice=Yes a large plain body goes through splice" spliced "$E2E_DIR/spliced.trace"
check "the spliced file is byte-exact" cmp -s "$root/big.bin" "$E2E_DIR/spliced/big.bin"
traced buffered /g "/u:http://127.0.0.1:$NGINX_PORT/big.bin"
check "without the setting nothing is spliced" bash -c "! grep -qE '^[0-9]+ +splice\(' '$E2E_DIR/buffered.trace'"
check "the buffered file is byte-exact" cmp -s "$root/big.bin" "$E2E_DIR/buffered/big.bin"

e2e_summary
