#!/usr/bin/env bash
# Runs one end-to-end test in a desktop of its own: a private X display, session bus, home, XDG folders and
# temporary folder, so tests can run side by side without seeing each other's windows, tray hosts, bus
# names, single-instance shell or global shortcut. Both servers and the folder go when the test ends or
# this script is ended.
# Usage: tools/e2e-isolated.sh <command> [arguments]
set -uo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/vorn-e2e-desktop.XXXXXX") || exit 1
xvfb=
test_pid=
cleanup() {
  if [ -n "$test_pid" ]; then kill -TERM -- -"$test_pid" 2>/dev/null; wait "$test_pid" 2>/dev/null; fi
  if [ -n "$xvfb" ]; then kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache \
  XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/run TMPDIR=$root/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The server reads every cookie in its file whatever display it names; the clients' file names the display
# the server chose. -displayfd picks a free display through the server's own lock, without a race.
cookie=$(mcookie)
touch "$root/server.xauth" "$root/xauth"
xauth -q -f "$root/server.xauth" add :0 . "$cookie"
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$root/server.xauth" \
  3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb=$!
read -r display <"$root/display"
if [ -z "$display" ]; then
  cat "$root/xvfb.log" >&2
  echo "the test's X server did not start" >&2
  exit 1
fi
export DISPLAY=:$display XAUTHORITY=$root/xauth
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
unset DBUS_SESSION_BUS_ADDRESS

# A sanitizer's report file names the test it came from.
if [ -n "${VORN_E2E_REPORTS:-}" ] && [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$VORN_E2E_REPORTS/${VORN_E2E_NAME:-e2e}.asan"
fi

# A session of its own, so that ending it ends everything the test started, also what it left running.
setsid dbus-run-session -- "$@" &
test_pid=$!
wait "$test_pid"
exit
