# Shared by the scripts that show windows under Wine (sourced after common.sh): a virtual X
# display when there is none, the Wine prefix, and the font replacements that let Wine draw
# the Japanese dialog fonts with the IPA fonts from Debian.

# Starts Xvfb on a free display unless DISPLAY is set; exports DISPLAY. The server ends
# with the calling script (stop_display, or the EXIT trap it sets).
start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fifo
  fifo=$(mktemp -u /tmp/korvane-xvfb.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
  trap stop_display EXIT
}

stop_display() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
}

# Makes the Wine prefix if it is missing and writes the font replacements into it, and a
# virtual desktop for the window tests (so that Wine draws the window frames itself, as there
# is no window manager on the virtual display). The .reg file is UTF-16LE with its byte-order
# mark, since `wine reg add` mangles names outside ASCII.
prepare_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # The caption buttons are drawn with Marlett (from fonts-wine).
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts" && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
  if ! grep -q '"korvane-tests"="1024x768"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    local reg
    reg=$(mktemp --suffix=.reg /tmp/korvane-fonts.XXXXXX)
    {
      printf '\xff\xfe'
      iconv -f UTF-8 -t UTF-16LE <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ 明朝"="IPAMincho"
"ＭＳ Ｐ明朝"="IPAPMincho"
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"
"MS UI Gothic"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\AppDefaults\gui_tests.exe\Explorer]
"Desktop"="korvane-tests"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"korvane-tests"="1024x768"
REG
    } >"$reg"
    wine regedit /S "$reg" >/dev/null 2>&1
    wineserver -w
    rm -f "$reg"
  fi
}

# A Wine prefix of an end-to-end test's own in $E2E_DIR/wineprefix: a linked copy of the
# build's (its registry files copied, so nothing written reaches the original), else a new
# one. Exports WINEPREFIX; Wine, the display and the test's folder end with the script.
test_wine_prefix() {
  export WINEPREFIX="$E2E_DIR/wineprefix"
  local build_prefix="$repo/build/wineprefix" reg
  if [ -f "$build_prefix/system.reg" ] && cp -al "$build_prefix" "$WINEPREFIX" 2>/dev/null; then
    for reg in system.reg user.reg userdef.reg; do
      [ -f "$build_prefix/$reg" ] && cp --remove-destination "$build_prefix/$reg" "$WINEPREFIX/$reg"
    done
  else
    rm -rf "$WINEPREFIX"
    prepare_wine
  fi
  stop_wine() { wineserver -k 2>/dev/null; stop_display; e2e_cleanup; }
  trap stop_wine EXIT
}
