#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ suites (also under ASan/UBSan),
# page tests, fuzzers for a bounded time, and the end-to-end tests of the real window.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
"$top/tools/setup.sh"

jobs=$(nproc)
# End-to-end tests that passed only when run again; listed at the end.
retried=$(mktemp)
# Output of the trees built in the background, shown when they are waited for.
background_log=$(mktemp)
background=
fuzzing=
fuzz_log=$(mktemp)
trap 'for group in $background $fuzzing; do kill -- -"$group" 2>/dev/null || true; done
  rm -f "$retried" "$background_log" "$fuzz_log"' EXIT
export VORN_E2E_RETRIED=$retried

# The tests spend much of their time waiting on windows and processes, so the next trees build meanwhile, at
# the lowest priority, which leaves the windows the processor time they ask for.
build_in_background() {
  set -m
  ( renice -n 19 -p "$BASHPID" >/dev/null; "$@" ) >"$background_log" 2>&1 &
  background=$!
  set +m
}
wait_for_background() {
  local status=0
  wait "$background" || status=$?
  background=
  if [ "$status" -ne 0 ]; then
    cat "$background_log" >&2
    echo "building $* in the background failed" >&2
    exit "$status"
  fi
  tail -n 3 "$background_log"
}
build_asan() {
  cmake -S . -B build-asan -G Ninja -DVORN_SANITIZE=ON -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-asan
}
# ThreadSanitizer builds only the suites it runs, then the fuzzers (clang).
build_tsan_and_fuzzers() {
  cmake -S . -B build-tsan -G Ninja -DVORN_TSAN=ON -DVORN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-tsan --target bridge_tests keys_tests bridge_real_core_tests framework_tests core_tests \
    commands_tests update_command_tests
  tools/run-fuzzers.sh --build-only
}

build_in_background build_asan
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e

echo "== End-to-end tests"
tools/e2e.sh build
wait_for_background the AddressSanitizer tree

echo "== C++ tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"
asan_env=(UBSAN_OPTIONS=print_stacktrace=1
  LSAN_OPTIONS="suppressions=$top/tools/sanitizers/lsan.supp:print_suppressions=0")
env "${asan_env[@]}" ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'e2e|no-sanitize'

# Not beside the ASan suites: they keep both processors busy, and a build beside them, even at the lowest
# priority, made them a third to a half slower on two processors.
build_in_background build_tsan_and_fuzzers
echo "== End-to-end tests against the AddressSanitizer build"
# The real shell and Core with their main loop, readers and pool under ASan/UBSan/LSan. The asset media
# test stays out: the media plug-in is not built for the sanitizers, as WebKit's uninstrumented web
# process cannot load an instrumented one. Nobody reads the shell's standard error (it is a child of
# WebKitWebDriver) and the Core's goes to its log, so AddressSanitizer and LeakSanitizer write every
# report to a file of its own, and the driver copies a report of undefined behaviour (standard error
# only) from its own output or from core.log into the same folder; any file there fails the stage, even
# when a retry passed. Leaks are checked in every instrumented process that exits normally: the Core,
# which the driver ends with SIGTERM, and a shell that quits by itself. A shell ended with its session is
# killed unchecked, as GTK's file dialog leaks in ways no suppression of a library can tell from ours.
reports=$(mktemp -d)
e2e_status=0
env UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$top/tools/sanitizers/ubsan.supp" \
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:log_path=$reports/asan" \
  LSAN_OPTIONS="suppressions=$top/tools/sanitizers/lsan-desktop.supp:print_suppressions=0" VORN_E2E_REPORTS="$reports" \
  tools/e2e.sh build-asan -E '^e2e_asset$' || e2e_status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== $(basename "$report")" >&2
    cat "$report" >&2
  done
  echo "sanitizer reports from the end-to-end run are above" >&2
  e2e_status=1
fi
rm -rf "$reports"
[ "$e2e_status" -eq 0 ]
wait_for_background the ThreadSanitizer tree and the fuzzers

# With processors to spare, the fuzzers run beside the ThreadSanitizer tests, each still on a processor of its own.
fuzzers=$(tools/run-fuzzers.sh --count)
if [ "$jobs" -ge $((2 * fuzzers)) ]; then
  set -m
  tools/run-fuzzers.sh >"$fuzz_log" 2>&1 &
  fuzzing=$!
  set +m
  tsan_jobs=$((jobs - fuzzers))
else
  tsan_jobs=$jobs
fi

echo "== The Core bridge, scheme socket, key store, secret.get during restarts, the runtime's hand-off, the Core,"
echo "   restore and the update install under ThreadSanitizer"
# The key store and secret.get tests set up the sealing key themselves so that they never reach libsecret,
# which, like GLib, is not built for ThreadSanitizer. Restore and the update install link the whole shell,
# but reach neither a GTK main loop nor libsecret.
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$tsan_jobs" -LE 'tsan-hostile|e2e' \
  -R '^(CoreErrorResponse|LineFramer|Utf8|Text|RouteCoreLine|DeliverAnswer|AnswerChannel|ExitMessage|BridgeTest|MainLoop\.BridgeTest|MainLoopReaderTest|RealCoreTest|SecretsJson|SchemeSocketRequest|SchemeSocketAnswer|SchemeSocketServerTest|KeyStoreThreads|SecretGetDuringRestarts|Runtime|DbQueue|Core[A-Za-z]*|RestoreTest|UpdateCommands|InstallLocation|UpdaterPlugin)\.'

echo "== Fuzzers"
if [ -n "$fuzzing" ]; then
  fuzz_status=0
  wait "$fuzzing" || fuzz_status=$?
  fuzzing=
  cat "$fuzz_log"
  [ "$fuzz_status" -eq 0 ]
else
  tools/run-fuzzers.sh
fi

echo "== Page tests"
(cd web && npx vitest run)

if [ -s "$retried" ]; then
  echo "== end-to-end tests that passed only on their second run:"
  cat "$retried"
fi
echo "== all tests passed"
