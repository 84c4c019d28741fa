#!/usr/bin/env bash
# The Windows program as a person uses it, under Wine on the display of tests/gui/run: open a
# list, Enter starts the run, the rows settle, Alt+F4 closes the window and "n" answers the
# question; the list file and the settings file must then read as the console program writes
# them after the same run. Usage: tests/gui/keys.sh WINDOWS_BUILD LINUX_BUILD
set -uo pipefail
windows_build=$1
linux_build=$2
server_program="$linux_build/tests/support/http_test_server"
console="$linux_build/korvane"
fail=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "keys: ok   $name"; else echo "keys: FAIL $name"; fail=1; fi
}

work=$(mktemp -d /tmp/korvane-keys.XXXXXX)
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${KEYS_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

printf 'expect-request\nsend HTTP/1.1 200 OK\\r\\nContent-Length: 11\\r\\nConnection: close\\r\\n\\r\\nhello world\nclose\nrepeat\n' \
  >"$work/script"
"$server_program" --port 0 "$work/script" >"$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")

for side in window console; do
  mkdir -p "$work/$side"
  printf 'http://127.0.0.1:%s/one.txt\r\nhttp://127.0.0.1:%s/two.txt /r:http://127.0.0.1/\r\n' "$port" "$port" \
    >"$work/$side/list.lst"
done

# The console: without a terminal it answers the question No, as the window's "n" does.
(cd "$work/console" && "$console" /f:list.lst /i:settings.ini </dev/null >/dev/null 2>&1)

cd "$work/window" || exit 1
wine "$windows_build/Korvane.exe" /f:list.lst /i:settings.ini >"$work/wine.log" 2>&1 &
program=$!
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --name '^Korvane - /f:list.lst' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
check "the window opens" test -n "$window"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --window "$window" Return
for _ in $(seq 1 200); do [ -f two.txt ] && [ -f one.txt ] && break; sleep 0.1; done
sleep 0.5
check "Enter fetched both rows" test "$(cat one.txt two.txt 2>/dev/null)" = "hello worldhello world"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key alt+F4
box=""
for _ in $(seq 1 100); do
  box=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n 1)
  [ -n "$box" ] && break
  sleep 0.1
done
check "closing asks about the fetched rows" test -n "$box"
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key n
code=124
for _ in $(seq 1 100); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    code=$?
    break
  fi
  sleep 0.1
done
check "the program ended with exit code 2" test "$code" -eq 2
check "the list file is written as the console writes it" cmp -s list.lst ../console/list.lst
# The window adds its rectangle (the console has none) and ends its lines as Windows does;
# everything else is the same.
tr -d '\r' <settings.ini | grep -v -E '^(Left|Top|Right|Bottom)=' >settings.common
grep -v -E '^(Left|Top|Right|Bottom)=' ../console/settings.ini >../console/settings.common
check "the settings file is written as the console writes it" cmp -s settings.common ../console/settings.common
check "the window's rectangle is stored" grep -q '^Right=[1-9]' settings.ini

exit "$fail"
