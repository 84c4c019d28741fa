# Helpers for the end-to-end tests: a work folder, nginx (also on ::1), tinyproxy and Apache on 127.0.0.1
# with generated configurations, and small assertions. Sourced by the test scripts;
# everything started here is stopped by e2e_cleanup (installed as an EXIT trap).

e2e_fail=0
e2e_pids=()

e2e_setup() {
  E2E_DIR=$(mktemp -d /tmp/korvane-e2e.XXXXXX)
  chmod 755 "$E2E_DIR"
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "${E2E_KEEP:-}" ] || rm -rf "$E2E_DIR"
}

# own_server_answers PID URL EXPECTED [TRIES]: 0 once URL answers with exactly EXPECTED (a
# marker file the test wrote for this start, so another program's listener on the port is
# never taken for ours); 1 when PID ended or TRIES looks (default 100, 50 ms apart) found none.
own_server_answers() {
  local pid=$1 url=$2 expected=$3 tries=${4:-100} i
  for i in $(seq 1 "$tries"); do
    [ "$(curl -sk --noproxy '*' --max-time 2 "$url" 2>/dev/null)" = "$expected" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# start_nginx NAME ROOT [EXTRA_SERVER_DIRECTIVES] [LISTEN_SUFFIX] [ipv6]
# Serves ROOT on 127.0.0.1 (with ipv6: on [::1] too, at the same port) at a free port; sets
# NGINX_PORT and NGINX_LOG (the access log, one line per request with the validators, the
# connection serial number, the address it came to, the server name the client sent, the Host
# header and, over TLS, whether the session was resumed: reused=r, else reused=.). It counts as started once it serves its
# own marker file (content unique to this start), so a listener of another program that
# holds the port is never taken for it.
start_nginx() {
  local name=$1 root=$2 extra=${3:-} listen_suffix=${4:-} family=${5:-}
  local dir="$E2E_DIR/nginx-$name"
  mkdir -p "$dir/tmp"
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  local port try scheme=http
  case " $listen_suffix " in *" ssl "*) scheme=https ;; esac
  local marker="korvane-$name-$$-$RANDOM-$(date +%s%N)"
  printf '%s' "$marker" >"$dir/marker.txt"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    local listen_v6=""
    [ "$family" = ipv6 ] && listen_v6="listen [::1]:$port $listen_suffix;"
    cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  log_format korvane '\$request|\$status|range=\$http_range|if_range=\$http_if_range|ims=\$http_if_modified_since|conn=\$connection|addr=\$server_addr|sni=\$ssl_server_name|host=\$http_host|\$http_connection|reused=\$ssl_session_reused';
  access_log $dir/access.log korvane;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port $listen_suffix;
    $listen_v6
    root $root;
    etag on;
    location = /korvane-e2e-marker { alias $dir/marker.txt; }
    $extra
  }
}
CONF
    nginx -c "$dir/nginx.conf" -p "$dir" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    if own_server_answers "$pid" "$scheme://127.0.0.1:$port/korvane-e2e-marker" "$marker" 50; then
      e2e_pids+=("$pid")
      NGINX_PORT=$port
      NGINX_LOG="$dir/access.log"
      return 0
    fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  done
  echo "could not start nginx: $(cat "$dir/error.log" "$dir/stdout.log" 2>/dev/null)" >&2
  return 1
}

# start_tinyproxy NAME [CONNECT_PORT...]
# An http proxy on 127.0.0.1 (TINYPROXY_LISTEN=::1: on ::1) at a free port that allows
# CONNECT to the given ports; sets
# TINYPROXY_PORT and TINYPROXY_LOG (its log, one "Request ...: <request line>" per request).
start_tinyproxy() {
  local name=$1; shift
  local dir="$E2E_DIR/tinyproxy-$name"
  mkdir -p "$dir"
  local port try connect_lines="" p
  for p in "$@"; do connect_lines+="ConnectPort $p"$'\n'; done
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    cat > "$dir/tinyproxy.conf" <<CONF
Port $port
Listen ${TINYPROXY_LISTEN:-127.0.0.1}
Timeout 30
MaxClients 50
Allow 127.0.0.1
Allow ::1
$connect_lines
LogFile "$dir/tinyproxy.log"
LogLevel Info
PidFile "$dir/tinyproxy.pid"
CONF
    tinyproxy -d -c "$dir/tinyproxy.conf" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    local i
    for i in $(seq 1 50); do
      # Its own log says when it listens: a port that another program holds never gets there.
      if grep -q "Accepting connections" "$dir/tinyproxy.log" 2>/dev/null && kill -0 "$pid" 2>/dev/null; then
        e2e_pids+=("$pid")
        TINYPROXY_PORT=$port
        TINYPROXY_LOG="$dir/tinyproxy.log"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    rm -f "$dir/tinyproxy.log"
  done
  echo "could not start tinyproxy: $(cat "$dir/stdout.log" 2>/dev/null)" >&2
  return 1
}

# start_apache NAME ROOT
# Serves ROOT on 127.0.0.1 at a free port with a configuration of its own (server root, pid
# file, logs and run folder in the test folder; modules from Debian's module folder); sets
# APACHE_PORT and APACHE_LOG (one line per request: request line, status, Host, Referer). It
# counts as started once it serves its own marker file, as nginx does.
start_apache() {
  local name=$1 root=$2
  local dir="$E2E_DIR/apache-$name"
  local modules=/usr/lib/apache2/modules
  mkdir -p "$dir/run" "$dir/logs"
  # Run as root, Apache's children need an unprivileged user that can read the test folder.
  local user_lines=""
  [ "$(id -u)" -eq 0 ] && user_lines="User www-data
Group www-data"
  # Served from ROOT itself (Apache here has no aliases): a dot file no test asks for.
  local marker="korvane-apache-$name-$$-$RANDOM-$(date +%s%N)"
  printf '%s' "$marker" >"$root/.korvane-e2e-marker"
  local port try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    cat >"$dir/httpd.conf" <<CONF
ServerRoot "$dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/run/httpd.pid"
DefaultRuntimeDir "$dir/run"
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule dir_module $modules/mod_dir.so
LoadModule mime_module $modules/mod_mime.so
$user_lines
TypesConfig /etc/mime.types
ErrorLog "$dir/logs/error.log"
LogLevel warn
LogFormat "%r|%>s|host=%{Host}i|ref=%{Referer}i" korvane
CustomLog "$dir/logs/access.log" korvane
DocumentRoot "$root"
<Directory "$root">
  Require all granted
</Directory>
DirectoryIndex index.html
CONF
    apache2 -f "$dir/httpd.conf" -DFOREGROUND >"$dir/logs/stdout.log" 2>&1 &
    local pid=$!
    if own_server_answers "$pid" "http://127.0.0.1:$port/.korvane-e2e-marker" "$marker"; then
      e2e_pids+=("$pid")
      APACHE_PORT=$port
      APACHE_LOG="$dir/logs/access.log"
      return 0
    fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  done
  echo "could not start apache: $(cat "$dir/logs/error.log" "$dir/logs/stdout.log" 2>/dev/null)" >&2
  return 1
}

# wait_for_data FILE [BYTES] [SECONDS]: waits until FILE holds more than BYTES (default 0),
# at most SECONDS (default 20); a clear failure line when it never does.
wait_for_data() {
  local file=$1 bytes=${2:-0} seconds=${3:-20} i size
  for i in $(seq 1 $((seconds * 20))); do
    size=$(stat -c %s "$file" 2>/dev/null || echo 0)
    [ "$size" -gt "$bytes" ] && return 0
    sleep 0.05
  done
  echo "FAILED - $file held no more than $bytes bytes after $seconds s"
  e2e_failed=$((${e2e_failed:-0} + 1))
  return 1
}

check() {
  local what=$1; shift
  if "$@"; then
    echo "ok - $what"
    e2e_passed=$((${e2e_passed:-0} + 1))
  else
    echo "FAILED - $what"
    e2e_failed=$((${e2e_failed:-0} + 1))
  fi
}

e2e_summary() {
  echo "e2e: ${e2e_passed:-0} passed, ${e2e_failed:-0} failed"
  [ "${e2e_failed:-0}" -eq 0 ]
}

# e2e_make_pki DIR: a test authority (DIR/ca.pem, DIR/ca.key) and certificates it issued:
# DIR/good.pem for 127.0.0.1, ::1 and localhost, DIR/other.pem for other.example only; and a
# self-signed DIR/self.pem for 127.0.0.1. Each with its key beside it (NAME.key).
e2e_make_pki() {
  local pki=$1 name
  mkdir -p "$pki"
  _ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
  _ec_key "$pki/ca.key"
  openssl req -x509 -new -key "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj "/CN=Korvane Test Authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  for name in good:"IP:127.0.0.1,IP:::1,DNS:localhost" other:"DNS:other.example"; do
    local cn=${name%%:*} alt=${name#*:}
    _ec_key "$pki/$cn.key"
    openssl req -new -key "$pki/$cn.key" -out "$pki/$cn.csr" -subj "/CN=$cn" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
      "$alt" >"$pki/$cn.ext"
    openssl x509 -req -in "$pki/$cn.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
      -extfile "$pki/$cn.ext" -out "$pki/$cn.pem" 2>/dev/null
  done
  _ec_key "$pki/self.key"
  openssl req -x509 -new -key "$pki/self.key" -out "$pki/self.pem" -days 2 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
}
