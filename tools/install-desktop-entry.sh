#!/usr/bin/env bash
# Installs vorn.desktop for the given vorn binary into the user's applications folder and makes it
# the handler of vorn:// links.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 /path/to/vorn" >&2
  exit 2
fi
binary=$(readlink -f -- "$1")
if [ ! -x "$binary" ]; then
  echo "install-desktop-entry: $binary is not an executable" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
template="$here/desktop/vorn.desktop.in"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"

# Exec quoting of the desktop entry format: the path in double quotes with ", `, $ and \ escaped,
# and % doubled; the whole value then escaped once more as a string value.
quoted=$(printf '%s' "$binary" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/`/\\`/g' -e 's/\$/\\$/g' -e 's/%/%%/g')
exec_value="\"$quoted\""
exec_value=${exec_value//\\/\\\\}
try_exec=${binary//\\/\\\\}

target="$applications/vorn.desktop"
tmp="$target.tmp.$$"
# Values go through the environment: awk -v would undo the backslash escapes.
VORN_EXEC_VALUE="$exec_value" VORN_TRY_EXEC_VALUE="$try_exec" awk '
  function put(text, marker, value,    at, done) {
    done = "";
    while ((at = index(text, marker)) > 0) {
      done = done substr(text, 1, at - 1) value;
      text = substr(text, at + length(marker));
    }
    return done text
  }
  { line = put($0, "@VORN_EXEC@", ENVIRON["VORN_EXEC_VALUE"]);
    print put(line, "@VORN_TRY_EXEC@", ENVIRON["VORN_TRY_EXEC_VALUE"]) }' "$template" > "$tmp"
mv -f "$tmp" "$target"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$target" || true
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vorn.desktop x-scheme-handler/vorn || true
fi
