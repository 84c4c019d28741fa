#!/usr/bin/env bash
# The Windows program as a user meets it, under Wine on a virtual display: a link copied by
# another program offers the save dialog, its OK button (clicked with the pointer) adds the
# row, and the list file written at closing holds the entry with its name and folder; two rows
# dragged onto a third with the pointer reorder the list (the drop row marked, no cell tip
# during or right after the drag), and the new order is written back; a command line with a
# name outside code page 932 is refused.
# Usage: window_e2e.sh BUILD_DIR (the windows build, holding Korvane.exe and gui_helper.exe).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/common.sh"
source "$here/../../scripts/wine_gui.sh"
build=$(cd "${1:?build folder}" && pwd)
exe="$build/Korvane.exe"
helper="$build/tests/gui_helper.exe"
shots="$build/screenshots"
mkdir -p "$shots"
start_display
prepare_wine

work=$(mktemp -d /tmp/korvane-gui-e2e.XXXXXX)
trap 'wineserver -k 2>/dev/null; rm -rf "$work"; stop_display' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}
helper() { wine "$helper" "$@" | tr -d '\r'; }
click_at() { xdotool mousemove "$1" "$2" sleep 0.2 click 1; }

# ---- a link copied by another program, saved through the real dialog
mkdir -p "$work/dl"
printf 'http://127.0.0.1/first\r\n' >"$work/clip.lst"
printf '[Folder]\r\nLast=%s\r\n' "$(winpath "$work/dl")" >"$work/clip.ini"
wine "$exe" "/f:$(winpath "$work/clip.lst")" "/i:$(winpath "$work/clip.ini")" &
program=$!
helper wait "Korvane - " 20000 || echo "main window not found"
sleep 1.5  # changes in the first second after start are ignored
helper clip 'see <a href="http://127.0.0.1/get.cgi?id=7">the file</a>'
if helper wait "Save URI to..." 10000; then
  sleep 1
  import -window root "$shots/save_dialog.png"
  read -r x y < <(helper control "Save URI to..." 1)
  click_at "$x" "$y"
  helper gone "Save URI to..." 10000
fi
helper close "Korvane - "
wait "$program"
list=$(tr -d '\r' <"$work/clip.lst")
check "the copied link is a new row written back with its name" grep -qF 'http://127.0.0.1/get.cgi?id=7<get.cgi>' <<<"$list"
check "the chosen folder went with it" grep -qF "$(winpath "$work/dl")" <<<"$list"
check "the first entry stayed first" test "$(head -n 1 <<<"$list" | cut -c1-22)" = "http://127.0.0.1/first"
check "the folder is remembered" grep -qiF "Last=$(winpath "$work/dl")" <(tr -d '\r' <"$work/clip.ini")

# ---- two rows dragged onto a third
: >"$work/drag.lst"
for i in 1 2 3 4 5 6 7 8 9 10; do printf 'http://127.0.0.1/%s\r\n' "$i" >>"$work/drag.lst"; done
wine "$exe" "/f:$(winpath "$work/drag.lst")" "/i:$(winpath "$work/drag.ini")" &
program=$!
helper wait "Korvane - " 20000 || echo "main window not found"
sleep 1
read -r x2 y2 < <(helper row "Korvane - " 1)
read -r x4 y4 < <(helper row "Korvane - " 3)
read -r x6 y6 < <(helper row "Korvane - " 5)
click_at "$x2" "$y2"
xdotool mousemove "$x4" "$y4" sleep 0.2 keydown ctrl click 1 keyup ctrl
sleep 0.3
xdotool mousemove "$x4" "$y4" sleep 0.5 mousedown 1 sleep 0.3
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove "$x6" $((y4 + (y6 - y4) * step / 8))
  sleep 0.1
done
# Resting over the drop row longer than a tip takes to come: the row is marked, no tip shows.
sleep 1.5
import -window root "$shots/drag_insert_mark.png"
tip_during=$(helper tip "Korvane - ")
xdotool mouseup 1
# The drop ends Wine's drag loop and then moves the rows; on a loaded machine that takes a
# moment, and the picture should show the new order.
sleep 2
import -window root "$shots/after_drag.png"
tip_after=$(helper tip "Korvane - ")
check "no cell tip while the rows are dragged ($tip_during)" test -z "$tip_during"
check "no cell tip on the drop row right after the drop ($tip_after)" test -z "$tip_after"
helper close "Korvane - "
wait "$program"
order=$(tr -d '\r' <"$work/drag.lst" | sed 's#http://127.0.0.1/##; s/ .*//' | paste -sd ' ')
check "rows 2 and 4 dropped on row 6 stand in front of it ($order)" test "$order" = "1 3 5 2 4 6 7 8 9 10"

# ---- a command line naming a folder that code page 932 cannot hold: a box names it, the
# program ends 11 (other error) and makes nothing, neither the folder nor a look-alike
mkdir -p "$work/cp"
wine "$exe" "/f:$(winpath "$work/cp/José/list.lst")" "/i:$(winpath "$work/cp/k.ini")" &
program=$!
if helper wait "Korvane - Error" 20000; then
  sleep 1
  import -window root "$shots/command_line_refused.png"
  read -r x y < <(helper control "Korvane - Error" 2)
  [ -n "${x:-}" ] && click_at "$x" "$y" || helper close "Korvane - Error"
fi
wait "$program"
rc=$?
check "a command line with José is refused with exit 11 ($rc)" test "$rc" -eq 11
check "nothing is made for it" test -z "$(ls -A "$work/cp")"

# ---- the whole text of a long cell in a tip under the pointer
long="http://127.0.0.1/$(printf 'segment%02d/' $(seq 1 30))end.htm"
printf '%s\r\nhttp://127.0.0.1/short\r\n' "$long" >"$work/tip.lst"
wine "$exe" "/f:$(winpath "$work/tip.lst")" "/i:$(winpath "$work/tip.ini")" &
program=$!
helper wait "Korvane - " 20000 || echo "main window not found"
sleep 1
read -r x y < <(helper row "Korvane - " 0)
read -r x1 y1 < <(helper row "Korvane - " 1)
click_at "$x1" "$y1"  # tips show in the active window, as the user's pointer makes it
xdotool mousemove $((x - 150)) "$y" sleep 0.3 mousemove $((x - 140)) "$y"
sleep 2
import -window root "$shots/tooltip.png"
tip=$(helper tip "Korvane - ")
read -r left top right bottom <<<"${tip:-0 0 0 0}"
px=$((x - 140))
check "a tip is shown for the long cell ($tip)" test -n "$tip"
check "the tip's lines stay within 500 pixels and it holds several" test $((right - left)) -le 540 -a $((bottom - top)) -gt 30
check "the tip stays on the screen and off the pointer" \
  test "$right" -le 1024 -a "$bottom" -le 768 -a \( "$y" -lt "$top" -o "$y" -gt "$bottom" -o "$px" -lt "$left" -o "$px" -gt "$right" \)
helper close "Korvane - "
wait "$program"

echo "gui-e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
