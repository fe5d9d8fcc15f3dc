#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs what is missing, then builds into build/.
# Idempotent and non-interactive; works as root and as a user with sudo.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

install_debian_packages() {
  local wanted missing=()
  wanted=$(grep -v '^#' tools/debian-packages.txt | tr -s ' \n' '\n' | grep -v '^$')
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_npm_packages() {
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
}

build_front_end() {
  (cd web && npm run build --silent)
}

# The compiler cache the build uses (see CMakeLists.txt) keeps at most this much; ccache drops the oldest.
configure_compiler_cache() {
  command -v ccache >/dev/null || return 0
  local dir=${VORN_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn/ccache}
  mkdir -p "$dir"
  CCACHE_DIR=$dir ccache --max-size="${VORN_CCACHE_SIZE:-8G}" >/dev/null
}

build_native() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

install_debian_packages
install_npm_packages
configure_compiler_cache
build_front_end
build_native build
if [ -x tools/dictionary/fetch.sh ]; then tools/dictionary/fetch.sh build; fi
