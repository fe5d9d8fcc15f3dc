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

echo "== Core bridge and scheme socket tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DVORN_TSAN=ON -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan --target bridge_tests keys_tests bridge_real_core_tests framework_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE 'tsan-hostile|e2e' \
  -R '^(CoreErrorResponse|LineFramer|Utf8|Text|RouteCoreLine|DeliverAnswer|AnswerChannel|ExitMessage|BridgeTest|RealCoreTest|SecretsJson|SchemeSocketRequest|SchemeSocketAnswer|SchemeSocketServerTest)\.'

if [ -x tools/run-fuzzers.sh ]; then
  echo "== Fuzzers"
  tools/run-fuzzers.sh
fi

echo "== Page tests"
(cd web && npx vitest run)

echo "== End-to-end tests"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -L e2e --repeat until-pass:2
echo "== all tests passed"
