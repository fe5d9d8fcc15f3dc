#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 60 s), side by side,
# one per processor at most, so that each keeps a processor of its own for its whole time. Inputs may
# reach a few hundred KB, enough for nesting far past every depth bound.
# Usage: tools/run-fuzzers.sh [--build-only | --count]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=$top/build-fuzz
here=$top/tests/fuzz
# name, seed corpus, dictionary, options
targets=(
  "asset_fuzzer|$here/asset/corpus|$here/asset/asset.dict|-max_len=512 -timeout=10 -rss_limit_mb=1024"
  "fuzz_core_lines|$here/bridge/corpus||-max_len=300000 -timeout=30 -rss_limit_mb=2048"
  "fuzz_core_requests|$here/core/requests-corpus||-max_len=300000 -timeout=30 -rss_limit_mb=2048"
  "fuzz_readable_text|$here/core/html-corpus|$here/core/html.dict|-max_len=300000 -timeout=30 -rss_limit_mb=2048"
)
# How many run side by side at most, for a caller that plans processors around them.
if [ "${1:-}" = --count ]; then echo "${#targets[@]}"; exit 0; fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORN_FUZZ=ON -DVORN_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]%%|*}"
[ "${1:-}" = --build-only ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target on a copy of its seed corpus; its output goes to a log printed when all have ended.
run_fuzzer() {
  local name corpus dict options
  IFS='|' read -r name corpus dict options <<<"$1"
  mkdir -p "$work/$name"
  cp "$corpus"/* "$work/$name"/
  # shellcheck disable=SC2086
  "$build/bin/$name" -max_total_time="$seconds" $options -print_final_stats=1 \
    -artifact_prefix="$build/$name-" ${dict:+-dict=$dict} "$work/$name" >"$work/$name.log" 2>&1
  echo $? >"$work/$name.status"
}

slots=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  (set +e; run_fuzzer "$target") &
done
wait
failed=0
for target in "${targets[@]}"; do
  name=${target%%|*}
  if [ "$(cat "$work/$name.status" 2>/dev/null)" = 0 ]; then
    echo "== fuzzer $name passed"
    tail -n 12 "$work/$name.log"
  else
    echo "== fuzzer $name failed"
    cat "$work/$name.log"
    failed=1
  fi
done
exit "$failed"
