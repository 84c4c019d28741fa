#!/usr/bin/env bash
# The DLL script's choice of source (scripts/windows-openssl), against stand-in archives:
# file:// folders with a Release file and a source index each, in a private deb-src list.
# It tries the newest version first (in Debian's order of versions), the security suite on a
# tie, the release suite when the security suite lists none or cannot be reached; it reads
# fresh lists only once; a version whose files are not served falls back to the next suite;
# and when nothing can be read it says so in one line of its own. Closes with "N passed, N failed".
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
script="$repo/scripts/windows-openssl"
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
tmp=$(mktemp -d /tmp/korvane-openssl-pick.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

ok() { echo "ok - $1"; passed=$((passed + 1)); }
bad() {
  echo "FAILED - $1"
  failed=$((failed + 1))
}

# archive FOLDER SUITE "VERSION..." [FILES]: a stand-in archive whose source index for SUITE
# lists openssl at each VERSION (and another package, so an index without openssl is not
# empty). With FILES "files" each version's .dsc is in the pool.
archive() {
  local dir=$1 suite=$2 versions=$3 files=${4:-} v dsc index="$1/dists/$2/main/source/Sources"
  mkdir -p "$(dirname "$index")" "$dir/pool/main/o/openssl"
  printf 'Package: zlib\nBinary: zlib1g\nVersion: 1:1.2.13-1\nArchitecture: any\nFormat: 3.0 (quilt)\nDirectory: pool/main/z/zlib\n\n' >"$index"
  for v in $versions; do
    dsc="$dir/pool/main/o/openssl/openssl_$v.dsc"
    printf 'Format: 3.0 (native)\nSource: openssl\nVersion: %s\n' "$v" >"$dsc"
    printf 'Package: openssl\nBinary: openssl\nVersion: %s\nArchitecture: any\nFormat: 3.0 (native)\nDirectory: pool/main/o/openssl\nChecksums-Sha256:\n %s %s openssl_%s.dsc\n\n' \
      "$v" "$(sha256sum "$dsc" | cut -d' ' -f1)" "$(stat -c %s "$dsc")" "$v" >>"$index"
    [ "$files" = files ] || rm -f "$dsc"
  done
  (
    cd "$dir/dists/$suite" || exit 1
    printf 'Suite: %s\nCodename: %s\nComponents: main\nDate: %s\nSHA256:\n %s %s main/source/Sources\n' "$suite" "$suite" \
      "$(date -u -R)" "$(sha256sum main/source/Sources | cut -d' ' -f1)" "$(stat -c %s main/source/Sources)" >Release
  )
}

# setup CASE SECURITY UPDATES RELEASE: a private cache and deb-src list for CASE. Each suite
# is "-" (not in the list), "gone" (in the list, its archive cannot be read), "" (an index
# without openssl) or the versions its index lists.
setup() {
  local case=$1 i suite what
  local names=("$codename-security" "$codename-updates" "$codename")
  local whats=("$2" "$3" "$4")
  mkdir -p "$tmp/$case"
  : >"$tmp/$case/sources.list"
  for i in 0 1 2; do
    suite=${names[$i]}
    what=${whats[$i]}
    [ "$what" = - ] && continue
    [ "$what" = gone ] || archive "$tmp/$case/archive-$i" "$suite" "$what"
    echo "deb-src [trusted=yes] file://$tmp/$case/archive-$i $suite main" >>"$tmp/$case/sources.list"
  done
}

# pick CASE OPTION...: runs the script on CASE's list; its output in $out, its messages in $err.
pick() {
  local case=$1
  shift
  out=$(KORVANE_OPENSSL_CACHE="$tmp/$case/cache" KORVANE_OPENSSL_SOURCES="$tmp/$case/sources.list" \
    "$script" "$@" 2>"$tmp/$case/err")
  rc=$?
  err=$(cat "$tmp/$case/err")
}

sec="$codename-security"
upd="$codename-updates"
rel=$codename
# case | security | updates | release | the suites and versions in the order they are tried
cases=(
  "security newer|3.0.22-1~deb12u1|-|3.0.20-1~deb12u2|$sec 3.0.22-1~deb12u1,$rel 3.0.20-1~deb12u2"
  "release newer|3.0.15-1~deb12u1|-|3.0.17-1~deb12u1|$rel 3.0.17-1~deb12u1,$sec 3.0.15-1~deb12u1"
  "numbers, not letters|3.0.9-1|-|3.0.10-1|$rel 3.0.10-1,$sec 3.0.9-1"
  "a tilde sorts before|3.0.20-1~deb12u2|-|3.0.20-1|$rel 3.0.20-1,$sec 3.0.20-1~deb12u2"
  "a tie goes to security|3.0.20-1|-|3.0.20-1|$sec 3.0.20-1,$rel 3.0.20-1"
  "security without openssl||-|3.0.20-1|$rel 3.0.20-1"
  "security unreachable|gone|-|3.0.20-1|$rel 3.0.20-1"
  "a suite's newest version|3.0.11-1 3.0.13-1|-|3.0.12-1|$sec 3.0.13-1,$rel 3.0.12-1"
  "updates newest|3.0.20-1|3.0.21-1|3.0.19-1|$upd 3.0.21-1,$sec 3.0.20-1,$rel 3.0.19-1"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name s u r want <<<"$row"
  n=$((n + 1))
  setup "c$n" "$s" "$u" "$r"
  pick "c$n" --pick
  if [ "$rc" -eq 0 ] && [ "$out" = "$(tr ',' '\n' <<<"$want")" ]; then ok "$name"; else bad "$name: rc $rc, got [$out], want [$want]: $err"; fi
done

# An unreachable suite is named, once, in the script's own words.
if grep -q "lists of $sec could not be read" "$tmp/c7/err" && ! grep -qE '^(W|E|Err):' "$tmp/c7/err"; then
  ok "the unreachable suite is named"
else
  bad "the unreachable suite is named: $(cat "$tmp/c7/err")"
fi

# Fresh lists are not read again; a changed source list is.
pick c1 --pick
if [ "$rc" -eq 0 ] && ! grep -q 'reading the source lists' <<<"$err"; then ok "fresh lists are kept"; else bad "fresh lists are kept: $err"; fi
archive "$tmp/c1/archive-9" "$sec" 3.0.23-1
sed -i "s|archive-0|archive-9|" "$tmp/c1/sources.list"
pick c1 --pick
if [ "$(head -n 1 <<<"$out")" = "$sec 3.0.23-1" ]; then ok "a changed source list is read"; else bad "a changed source list is read: [$out] $err"; fi

# A list read before serves when its archive cannot be reached now: the security suite
# served over http on loopback, read once, then the server stopped.
n=$((n + 1))
setup "c$n" - - 3.0.20-1
archive "$tmp/c$n/web" "$sec" 3.0.22-1
python3 -u -m http.server --bind 127.0.0.1 --directory "$tmp/c$n/web" 0 >"$tmp/c$n/web.log" 2>&1 &
web=$!
for _ in $(seq 50); do grep -q 'port [0-9]' "$tmp/c$n/web.log" && break; sleep 0.1; done
port=$(sed -n -E 's/.* port ([0-9]+).*/\1/p' "$tmp/c$n/web.log" | head -n 1)
echo "deb-src [trusted=yes] http://127.0.0.1:$port $sec main" >>"$tmp/c$n/sources.list"
export -n http_proxy HTTP_PROXY no_proxy
pick "c$n" --pick
first=$out
kill "$web"
wait "$web" 2>/dev/null
pick "c$n" --refresh --pick
if [ "$first" = "$(printf '%s\n' "$sec 3.0.22-1" "$rel 3.0.20-1")" ] && [ "$rc" -eq 0 ] && [ "$out" = "$first" ] &&
  grep -q 'could not be read anew, the older ones serve' <<<"$err"; then
  ok "a list read before serves while its archive is unreachable"
else
  bad "a list read before serves while its archive is unreachable: rc $rc, [$first] [$out], $err"
fi

# Nothing to read, or nothing that has openssl: one message that says what to do.
for row in "no archive|gone|gone|the source lists" "no openssl||x|none of the suites"; do
  IFS='|' read -r name s r why <<<"$row"
  n=$((n + 1))
  [ "$r" = x ] && r=""
  setup "c$n" "$s" - "$r"
  pick "c$n" --pick
  lines=$(grep -vc 'reading the source lists' <<<"$err")
  if [ "$rc" -ne 0 ] && [ -z "$out" ] && [ "$lines" -eq 1 ] && grep -q "no openssl source to build: $why.*--refresh" <<<"$err"; then
    ok "$name: one message"
  else
    bad "$name: one message: rc $rc, [$out], $err"
  fi
done

# A security version whose files are not served: the release suite's version is used (here a
# build of it in the cache) and the script says why; the next call does not fetch it again.
n=$((n + 1))
setup "c$n" 3.0.22-1 - 3.0.20-1
archive "$tmp/c$n/archive-2" "$rel" 3.0.20-1 files
revision=$(sed -n 's/^config_revision=//p' "$script")
cached="$tmp/c$n/cache/c$revision/3.0.20-1"
mkdir -p "$cached"
touch "$cached/libcrypto-3-x64.dll" "$cached/libssl-3-x64.dll" "$cached/VERSION"
pick "c$n" --refresh
if [ "$rc" -eq 0 ] && [ "$(tail -n 1 <<<"$out")" = "$cached" ] &&
  grep -q "files of openssl 3.0.22-1 (suite $sec) could not be fetched" <<<"$err" &&
  grep -q "trying openssl 3.0.20-1 of suite $rel instead" <<<"$err"; then
  ok "unserved security files fall back to the release suite"
else
  bad "unserved security files fall back to the release suite: rc $rc, [$out], $err"
fi
pick "c$n"
if [ "$rc" -eq 0 ] && grep -q "could not be fetched when last tried" <<<"$err"; then
  ok "unserved files are not fetched again"
else
  bad "unserved files are not fetched again: rc $rc, $err"
fi

echo "openssl-pick: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
