#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 60 s). Inputs may
# reach a few hundred KB, enough for nesting far past every depth bound.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=$top/build-fuzz
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORN_FUZZ=ON -DVORN_BENCH=OFF >/dev/null

"$top/tests/fuzz/asset/run.sh" "$seconds" "$build"

cmake --build "$build" --target fuzz_core_lines fuzz_core_requests fuzz_readable_text
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target on a copy of its seed corpus, with a dictionary of tokens when one is given.
run_fuzzer() {
  local name=$1 corpus=$2 dict=${3:+-dict=$3}
  mkdir -p "$work/$name"
  cp "$corpus"/* "$work/$name"/
  "$build/bin/$name" -max_total_time="$seconds" -max_len=300000 -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$name-" $dict "$work/$name"
}

run_fuzzer fuzz_core_lines "$top/tests/fuzz/bridge/corpus"
run_fuzzer fuzz_core_requests "$top/tests/fuzz/core/requests-corpus"
run_fuzzer fuzz_readable_text "$top/tests/fuzz/core/html-corpus" "$top/tests/fuzz/core/html.dict"
