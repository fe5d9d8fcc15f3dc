#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ suites (also under ASan/UBSan),
# page tests, fuzzers for a bounded time, and the end-to-end tests of the real window.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
"$top/tools/setup.sh"

jobs=$(nproc)
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DVORN_SANITIZE=ON -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'e2e|no-sanitize'

if [ -x tools/run-fuzzers.sh ]; then
  echo "== Fuzzers"
  tools/run-fuzzers.sh
fi

echo "== Page tests"
(cd web && npx vitest run)

echo "== End-to-end tests"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -L e2e
echo "== all tests passed"
