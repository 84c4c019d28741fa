# Helpers for the benchmarks: the program to measure, a work folder on tmpfs (nginx comes
# from the end-to-end helpers), the best-of-runs measure and ratios. Sourced by the bench
# scripts once they have set repo; measure reads their runs.
source "$repo/tests/e2e/lib.sh"

# bench_program [BUILD_FOLDER]: sets korvane to the program in BUILD_FOLDER, or, without
# one, builds the release program of scripts/run and takes that.
bench_program() {
  if [ -n "${1:-}" ]; then
    korvane=$(cd "$1" && pwd)/korvane
  else
    "$repo/scripts/run" /? >/dev/null   # builds the release program
    korvane="$repo/build/linux/korvane"
  fi
}

# bench_setup [FOLDER...]: a fresh work folder on tmpfs (or under BENCH_ROOT when set) as
# E2E_DIR (removed at exit) holding out, home and the given folders; HOME is its home.
bench_setup() {
  E2E_DIR=$(mktemp -d "${BENCH_ROOT:-/dev/shm}/korvane-bench.XXXXXX")
  chmod 755 "$E2E_DIR"
  trap e2e_cleanup EXIT
  local folder
  for folder in out home "$@"; do mkdir -p "$E2E_DIR/$folder"; done
  export HOME="$E2E_DIR/home"
}

# measure NAME COMMAND...: best wall time of $runs, each run in a fresh output folder
# ($E2E_DIR/out, the current folder, emptied first); prints "NAME wall cpu peak_kib"
# (cpu = user + sys).
measure() {
  local name=$1; shift
  local best="" line wall user sys rss cpu start
  for _ in $(seq 1 "$runs"); do
    # With BENCH_SET_ASIDE the last run's output is moved aside rather than deleted, so that
    # no run pays for the deletion of another's files (removed by the caller at the end).
    if [ -n "${BENCH_SET_ASIDE:-}" ] && [ -d "$E2E_DIR/out" ]; then
      mv "$E2E_DIR/out" "$E2E_DIR/aside.$EPOCHREALTIME"
    else
      rm -rf "$E2E_DIR/out"
    fi
    mkdir "$E2E_DIR/out"
    # The wall time to the millisecond from the shell's clock (time's own has 10 ms steps).
    start=$EPOCHREALTIME
    line=$(cd "$E2E_DIR/out" && /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
    wall=$(echo "scale=3; ($EPOCHREALTIME - $start) / 1" | bc)
    read -r _ user sys rss <<<"$line"
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$best" ] || (( $(echo "$wall < ${best%% *}" | bc) )); then best="$wall $cpu $rss"; fi
  done
  echo "$name $best"
}

# ratio A B: A / B to three decimals.
ratio() { echo "scale=3; $1 / $2" | bc; }
