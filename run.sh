#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vorn.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh"
if [ -x "$top/tools/install-desktop-entry.sh" ]; then "$top/tools/install-desktop-entry.sh" "$top/build/bin/vorn"; fi
export GDK_BACKEND=x11
exec "$top/build/bin/vorn" "$@"
