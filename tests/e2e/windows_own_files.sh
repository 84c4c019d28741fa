# The program's own files under Wine, run as a user runs it: the package folder (Korvane.exe
# and the OpenSSL DLLs) in C:\Korvane of a test prefix, started from its own folder (as
# Explorer does), where its settings, its default list and its daily logs live. A server on
# 127.0.0.1 tries to replace the DLL beside it by a redirect, and to plant a settings file that
# trusts its own authority together with that authority; the files stay byte for byte and
# https to a server of that authority still ends 11.
# Usage: bash tests/e2e/windows_own_files.sh PACKAGE_OR_PROGRAM [DLL_FOLDER]
#   PACKAGE_OR_PROGRAM: a package folder (build/package/Korvane, scripts/package), copied
#            whole; or the program (build/windows/Korvane.exe), put into a folder with the DLLs
#            of DLL_FOLDER (default: $KORVANE_OPENSSL_DLLS, else scripts/windows-openssl).
# With KORVANE_SUMS=FILE the checksums before and after are written to FILE as well.
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
source "$repo/scripts/wine_gui.sh"
source_arg=${1:?usage: windows_own_files.sh PACKAGE_OR_PROGRAM [DLL_FOLDER]}
e2e_setup
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start_display

test_wine_prefix

# C:\Korvane: the package as a user unpacks it (files copied, never linked to the build's).
app="$WINEPREFIX/drive_c/Korvane"
rm -rf "$app"
mkdir -p "$app"
if [ -d "$source_arg" ]; then
  cp -r "$source_arg/." "$app/"
else
  dlls=${2:-${KORVANE_OPENSSL_DLLS:-}}
  [ -n "$dlls" ] || dlls=$("$repo/scripts/windows-openssl") || exit 1
  cp "$source_arg" "$app/Korvane.exe"
  cp "$dlls/libcrypto-3-x64.dll" "$dlls/libssl-3-x64.dll" "$app/"
fi
check "the package holds Korvane.exe and the DLLs" \
  test -s "$app/Korvane.exe" -a -s "$app/libssl-3-x64.dll" -a -s "$app/libcrypto-3-x64.dll"

win() { local p=$1; p=${p//\//\\}; printf 'Z:%s' "$p"; }  # Wine's Z: drive is the root

# The attacker's authority, and an https server with a certificate it issued.
pki="$E2E_DIR/pki"
e2e_make_pki "$pki"
www="$E2E_DIR/www"
mkdir -p "$www/x"
printf 'MZ not the real library\r\n' >"$www/x/libssl-3-x64.dll"
printf '[TLS]\r\nCAFile=evilca.pem\r\n' >"$www/x/Korvane.ini"
cp "$pki/ca.pem" "$www/x/evilca.pem"
printf 'plain data\r\n' >"$www/file.bin"
redirects='location = /get/latest { return 302 /x/libssl-3-x64.dll; }
  location = /s/settings { return 302 /x/Korvane.ini; }
  location = /s/authority { return 302 /x/evilca.pem; }'
start_nginx plain "$www" "$redirects" || exit 1
plain="http://127.0.0.1:$NGINX_PORT"
start_nginx evil "$www" "ssl_certificate $pki/good.pem; ssl_certificate_key $pki/good.key;" ssl || exit 1
evil="https://127.0.0.1:$NGINX_PORT"

# run NAME OPTIONS...: Korvane.exe from its own folder, unattended; the exit code in $rc.
run() {
  local name=$1; shift
  (cd "$app" && wine "$app/Korvane.exe" /g "/log:$(win "$E2E_DIR/$name.log")" "$@" </dev/null \
    >>"$E2E_DIR/out.log" 2>&1)
  rc=$?
}
sums() { (cd "$app" && sha256sum libcrypto-3-x64.dll libssl-3-x64.dll Korvane.exe Korvane.ini); }

# A first plain run, as a user's first start: it writes the settings file the way every run
# leaves it, so that the checksums below compare like with like.
run first "/u:$plain/file.bin"
check "a plain first run ends 2 (Done)" test "$rc" -eq 2
rm -f "$app/file.bin"
check "the first run wrote the settings file beside the program" test -s "$app/Korvane.ini"
before=$(sums)
echo "before:"
echo "$before"

# Attack 1: a redirect to /x/libssl-3-x64.dll from the program's own folder.
run dll "/u:$plain/get/latest"
check "the redirect to a DLL name ends 2 (Done)" test "$rc" -eq 2
check "the download is saved under the URI's own name" cmp -s "$www/x/libssl-3-x64.dll" "$app/latest"
check "the log says why the server's name was not taken" \
  grep -q "Unsafe local name libssl-3-x64.dll !" "$E2E_DIR/dll.log"

# Attack 2: the default list with two redirects, planting Korvane.ini and the authority it names.
printf '%s\r\n' "$plain/s/settings" "$plain/s/authority" | iconv -f UTF-8 -t CP932 >"$app/Korvane.lst"
run plant
check "the list of two redirects ends 2 (Done)" test "$rc" -eq 2
check "the settings from the server are saved under the URI's own name" \
  cmp -s "$www/x/Korvane.ini" "$app/settings"
check "the log says why Korvane.ini was not taken" grep -q "Unsafe local name Korvane.ini !" "$E2E_DIR/plant.log"
rm -f "$app/Korvane.lst"

# A name the user chose is the user's, except one of the program's own files: nothing written.
run own "/u:$plain/x/Korvane.ini<Korvane.ini>"
check "a user-named Korvane.ini ends 9 (SaveFailed)" test "$rc" -eq 9
check "the log names the own file" grep -q "Local file Korvane.ini is one of Korvane's own files !" "$E2E_DIR/own.log"
check "nothing is left beside it" test ! -e "$app/Korvane.ini.Get"

after=$(sums)
echo "after:"
echo "$after"
check "the DLLs, the program and the settings file are byte-identical" test "$before" = "$after"
[ -n "${KORVANE_SUMS:-}" ] && printf 'before:\n%s\nafter:\n%s\n' "$before" "$after" >"$KORVANE_SUMS"

# The attacker's server is still not trusted: the settings in use name no authority.
run evil "/u:$evil/file.bin"
check "https to the attacker's server still ends 11" test "$rc" -eq 11
check "https to the attacker's server logs the verification" \
  grep -q "Certificate of 127.0.0.1 not verified: " "$E2E_DIR/evil.log"
check "https to the attacker's server leaves no file" test ! -e "$app/file.bin"

# What the attack would have gained: the planted pair, were it the settings in use (its
# relative CAFile beside it), trusts that server.
cp "$app/settings" "$app/planted.ini"
run control "/i:C:\\Korvane\\planted.ini" "/u:$evil/file.bin"
check "control: the planted settings in use would trust that server (exit 2)" test "$rc" -eq 2
rm -f "$app/file.bin" "$app/planted.ini"

e2e_summary
