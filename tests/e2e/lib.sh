# Helpers for the end-to-end tests: a work folder, nginx on 127.0.0.1 with a generated
# configuration, and small assertions. Sourced by the test scripts; everything started here
# is stopped by e2e_cleanup (installed as an EXIT trap).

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

# start_nginx NAME ROOT [EXTRA_SERVER_DIRECTIVES] [LISTEN_SUFFIX]
# Serves ROOT on 127.0.0.1 at a free port; sets NGINX_PORT and NGINX_LOG (the access log, one
# line per request with the validators and the connection serial number).
start_nginx() {
  local name=$1 root=$2 extra=${3:-} listen_suffix=${4:-}
  local dir="$E2E_DIR/nginx-$name"
  mkdir -p "$dir/tmp"
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  local port try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  log_format korvane '\$request|\$status|range=\$http_range|if_range=\$http_if_range|ims=\$http_if_modified_since|conn=\$connection|\$http_connection';
  access_log $dir/access.log korvane;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port $listen_suffix;
    root $root;
    etag on;
    $extra
  }
}
CONF
    nginx -c "$dir/nginx.conf" -p "$dir" >"$dir/stdout.log" 2>&1 &
    local pid=$!
    local i
    for i in $(seq 1 50); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        e2e_pids+=("$pid")
        NGINX_PORT=$port
        NGINX_LOG="$dir/access.log"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  done
  echo "could not start nginx: $(cat "$dir/error.log" "$dir/stdout.log" 2>/dev/null)" >&2
  return 1
}

# start_tinyproxy NAME [CONNECT_PORT...]
# An http proxy on 127.0.0.1 at a free port that allows CONNECT to the given ports; sets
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
Listen 127.0.0.1
Timeout 30
MaxClients 50
Allow 127.0.0.1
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
