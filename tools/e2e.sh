#!/usr/bin/env bash
# Runs one build's end-to-end tests side by side, each in a desktop of its own (tools/e2e-isolated.sh),
# then once more those that failed. Each retried test is named, and added to the file $VORN_E2E_RETRIED
# names, so a flaky test is seen instead of hidden behind its passing second run.
# Usage: tools/e2e.sh <build> [ctest options]
set -uo pipefail
build=$1; shift
# As many at once as processors, and at least four: on two processors the tests mostly wait on windows,
# while with more at once than that the longest tests (core_bridge, update_killed) slow and the run with them.
# VORN_E2E_JOBS overrides.
jobs=${VORN_E2E_JOBS:-$(( $(nproc) > 4 ? $(nproc) : 4 ))}
ctest --test-dir "$build" --output-on-failure -L e2e -j "$jobs" "$@" && exit 0
failed=$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | paste -sd ' ')
[ -n "$failed" ] || exit 1
echo "== retrying once after a failure in $build: $failed"
if [ -n "${VORN_E2E_RETRIED:-}" ]; then echo "$build: $failed" >>"$VORN_E2E_RETRIED"; fi
# The second run goes one at a time: a test that failed only from sharing the processors then passes.
ctest --test-dir "$build" --output-on-failure -L e2e "$@" --rerun-failed
