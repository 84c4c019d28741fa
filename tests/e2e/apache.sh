# The request against Apache from Debian on 127.0.0.1 at a port other than 80: Apache builds
# its redirect of a folder without its '/' from the Host header, so the redirect is followed
# to the folder's index only when Host names the port; a fragment never reaches the server.
# Usage: bash tests/e2e/apache.sh BUILD_FOLDER
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
korvane="$(cd "$1" && pwd)/korvane"
e2e_setup

www="$E2E_DIR/www"
mkdir -p "$www/dir" "$E2E_DIR/dl"
printf '<html><head><title>Folder Index</title></head><body>index of dir</body></html>\n' >"$www/dir/index.html"
printf 'plain file\n' >"$www/file.txt"
export HOME="$E2E_DIR/home"   # settings and default list stay inside the test folder
mkdir -p "$HOME"

start_apache main "$www" || exit 1
base="http://127.0.0.1:$APACHE_PORT"
run() { (cd "$E2E_DIR/dl" && "$korvane" "$@" </dev/null >"$E2E_DIR/out.log" 2>&1); }
# The log's lines arrive when Apache has answered; the request is over by then.
logged() { grep -q "$1" "$APACHE_LOG"; }

# A folder without its '/': Apache redirects to "http://127.0.0.1:PORT/dir/" (built from
# Host), and the folder's index is saved, named after its title.
run /g "/u:$base/dir"
rc=$?
check "folder without '/' ends 2 (Done)" test "$rc" -eq 2
check "the request names the port in Host" logged "^GET /dir HTTP/1.1|301|host=127.0.0.1:$APACHE_PORT|"
check "the redirect is followed on the same port" logged "^GET /dir/ HTTP/1.1|200|host=127.0.0.1:$APACHE_PORT|"
check "the folder's index is saved" cmp -s "$www/dir/index.html" "$E2E_DIR/dl/Folder Index.htm"

# A fragment stays local: Apache would answer 400 to a '#' in the request target.
run /g "/u:$base/file.txt#part"
rc=$?
check "a URI with a fragment ends 2 (Done)" test "$rc" -eq 2
check "the fragment is not sent" logged "^GET /file.txt HTTP/1.1|200|"
check "the file is saved under its name without the fragment" cmp -s "$www/file.txt" "$E2E_DIR/dl/file.txt"
check "no file is named after the fragment" bash -c "! ls '$E2E_DIR/dl' | grep -q '#'"

e2e_summary
