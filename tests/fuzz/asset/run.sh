#!/usr/bin/env bash
# Builds the asset fuzzer with clang and runs it for a bounded time (default 60 s).
# Usage: tests/fuzz/asset/run.sh [seconds] [build-dir]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
seconds=${1:-60}
build=${2:-$top/build-fuzz}
here=$top/tests/fuzz/asset

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVORN_FUZZ=ON -DVORN_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target asset_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/* "$work"/
# -fork keeps going past one worker's memory growth; a crash or a path outside the scope aborts.
"$build"/bin/asset_fuzzer -max_total_time="$seconds" -dict="$here/asset.dict" \
  -max_len=512 -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/asset-fuzz-" "$work"
