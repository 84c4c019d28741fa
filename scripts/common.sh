# Shared by the scripts: where the repository and the build folders are.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/korvane-ccache}"
# Cache hits across checkouts in different folders (a second clone, a work tree).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}"
export WINEPREFIX="${WINEPREFIX:-$repo/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# build_preset PRESET [BUILD OPTIONS...]: configures and builds (e.g. --target Korvane).
build_preset() {
  local preset=$1
  shift
  (cd "$repo" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "$@")
}
