#!/usr/bin/env bash
# Installs vorn.desktop for the given vorn binary into the user's applications folder, copies the
# application icon into the user's hicolor theme and makes the entry the handler of vorn:// links.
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
case "$binary" in
  *$'\n'* | *$'\r'*)
    echo "install-desktop-entry: the path of vorn holds a line break, which no launcher reads" >&2
    exit 1 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
template="$here/desktop/vorn.desktop.in"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data_home/applications"
mkdir -p "$applications"

# Exec quoting of the desktop entry format: only a path with a reserved character goes in double
# quotes (with ", `, $ and \ escaped inside); a plain path stays bare, since xdg-open's generic
# fallback splits Exec on blanks and does not undo quotes. % is doubled in either case, and the
# whole value is then escaped once more as a string value.
exec_path=${binary//%/%%}
case "$binary" in
  *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*)
    exec_path=$(printf '%s' "$exec_path" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/`/\\`/g' -e 's/\$/\\$/g')
    exec_path="\"$exec_path\"" ;;
esac
exec_value=${exec_path//\\/\\\\}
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

# The icon lives in the tree beside the binary (<root>/share/vorn/icons/hicolor/<size>/apps/vorn.*).
icons="$(dirname "$binary")/../share/vorn/icons/hicolor"
if [ -d "$icons" ]; then
  for source in "$icons"/*/apps/vorn.*; do
    size_dir=$(basename "$(dirname "$(dirname "$source")")")
    mkdir -p "$data_home/icons/hicolor/$size_dir/apps"
    cp -f "$source" "$data_home/icons/hicolor/$size_dir/apps/"
  done
  touch "$data_home/icons/hicolor"
else
  echo "install-desktop-entry: no icons at $icons; the entry shows a generic icon" >&2
fi

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$target" || true
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vorn.desktop x-scheme-handler/vorn || true
fi
